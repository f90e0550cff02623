#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CCode;

// Emits byte code as the engine reads it: 32-bit instruction words (opcode
// byte in bits 24-31, second type 20-23, first type 16-19, mode 8-11, data or
// signed word offset below), each followed by its extra operand words.
// Branches take labels that Finish() resolves.
namespace bc
{
enum Type : uint32_t
{
    D = 0,
    F = 1,
    I = 2,
    L = 3,
    B = 4,
    V = 5,
    S = 6,
    DS = 7,
    N = 8, // ".~": pop.v.~ is delete
    U = 9,
    E = 15,
};

// Opcode bytes of the binary operators.
enum Binary : uint8_t
{
    MUL = 0x08,
    DIV = 0x09,
    REM = 0x0A,
    MOD = 0x0B,
    ADD = 0x0C,
    SUB = 0x0D,
    AND = 0x0E,
    OR = 0x0F,
    XOR = 0x10,
    SHL = 0x13,
    SHR = 0x14,
};

// A variable reference operand.
uint32_t VarRef(int32_t id, bool targetInWord = true, bool withIndex = false, bool arrayRef = false,
                bool instanceId = false);
} // namespace bc

class ByteCodeAssembler
{
  public:
    using Label = int32_t;
    static constexpr Label kNoLabel = -1;

    ByteCodeAssembler& Word(uint32_t w);
    // opcode byte | t2 << 20 | t1 << 16 | mode << 8 | data (low 16 bits)
    ByteCodeAssembler& Op(uint8_t opcode, uint32_t t1, uint32_t t2 = 0, uint32_t mode = 0, uint32_t data = 0);

    ByteCodeAssembler& PushD(double v);
    ByteCodeAssembler& PushF(float v);
    ByteCodeAssembler& PushInt(int32_t v); // push.i32 with an operand word
    // push.i32 of a label's byte offset (-1 for kNoLabel): a try's catch or finally target.
    ByteCodeAssembler& PushOffset(int32_t label);
    ByteCodeAssembler& PushLong(int64_t v);
    ByteCodeAssembler& PushBool(bool v);
    ByteCodeAssembler& PushS(uint32_t stringIndex);
    ByteCodeAssembler& PushE(int16_t v); // push.e: the immediate of the word
    ByteCodeAssembler& PushI(int16_t v); // push.i (0x84)
    ByteCodeAssembler& PushVar(int16_t target, uint32_t ref);
    ByteCodeAssembler& PushLocal(int32_t id);
    ByteCodeAssembler& PushGlobal(int32_t id);
    ByteCodeAssembler& PushBuiltin(int32_t id);
    ByteCodeAssembler& Pop(uint32_t t1, uint32_t t2, int16_t target, uint32_t ref);
    ByteCodeAssembler& PopZ(uint32_t type);
    ByteCodeAssembler& Dup(uint32_t type, uint32_t data = 0);
    ByteCodeAssembler& Conv(uint32_t from, uint32_t to, uint32_t mode = 0);
    ByteCodeAssembler& Bin(uint8_t opcode, uint32_t right, uint32_t left, uint32_t mode = 0,
                           bool unsignedShift = false);
    ByteCodeAssembler& Neg(uint32_t type, uint32_t mode = 0);
    ByteCodeAssembler& Not(uint32_t type, uint32_t mode = 0);
    ByteCodeAssembler& Set(uint32_t kind, uint32_t right, uint32_t left);
    ByteCodeAssembler& Call(int32_t id, int32_t argc);
    ByteCodeAssembler& CallV(int32_t argc);
    ByteCodeAssembler& Ret(uint32_t type);
    ByteCodeAssembler& Exit();
    ByteCodeAssembler& Ext(uint16_t subop, uint32_t type = bc::E); // opcode 0xFF
    ByteCodeAssembler& PushRef(uint32_t operand);

    Label NewLabel();
    ByteCodeAssembler& Bind(Label label);
    ByteCodeAssembler& B(Label label);
    ByteCodeAssembler& Bt(Label label);
    ByteCodeAssembler& Bf(Label label);
    ByteCodeAssembler& PushEnv(Label label, bool structOnStack = false);
    ByteCodeAssembler& PopEnv(Label label);
    ByteCodeAssembler& PopEnvExit();

    int32_t Offset() const { return int32_t(m_words.size() * 4); }
    std::vector<uint32_t> Finish() const;

  private:
    ByteCodeAssembler& Branch(uint32_t opcode, Label label, uint32_t extra = 0);
    std::vector<uint32_t> m_words;
    std::vector<int32_t> m_labels;
    struct Fixup
    {
        size_t word;
        Label label;
        bool absolute; // the whole word is the label's byte offset
    };
    std::vector<Fixup> m_fixups;
};

// A code block over assembled words, for Code_Execute and script calls. The
// block is created bare (no data file) and owns its words.
struct AssembledCode
{
    AssembledCode(const std::vector<uint32_t>& words, const char* name = "gml_Test", int32_t args = 0,
                  int32_t locals = 0, uint32_t flags = 0, int32_t start = 0);
    ~AssembledCode();
    AssembledCode(const AssembledCode&) = delete;
    AssembledCode& operator=(const AssembledCode&) = delete;
    // Hands the block over (to a script, which deletes it).
    CCode* Release();

    std::vector<uint32_t> words;
    CCode* code;
};

// A string table in the loaded-game record for push.s, restored when it goes.
class ByteCodeStrings
{
  public:
    explicit ByteCodeStrings(const std::vector<std::string>& texts);
    ~ByteCodeStrings();
    ByteCodeStrings(const ByteCodeStrings&) = delete;
    ByteCodeStrings& operator=(const ByteCodeStrings&) = delete;

  private:
    std::vector<uint8_t> m_image;
    uint8_t* m_base;
    uint32_t m_size;
    uint32_t m_count;
    const uint8_t* m_table;
};

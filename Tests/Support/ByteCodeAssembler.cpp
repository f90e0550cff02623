/*
 * Builds small byte code programs in memory and wraps them in code blocks that need no data file.
 * The emitters all end in Word, which appends to m_words and returns the assembler, so calls chain
 * in the order the instructions lie in memory. Words that depend on a label are noted in m_fixups
 * and patched by Finish, so a label that is used must be bound before then. The finished words go
 * into an AssembledCode, while ByteCodeStrings swaps a string table into g_WAD for as long as it
 * lives.
 */
#include "Support/ByteCodeAssembler.h"

#include "Files/Code/Code.h"
#include "Files/IO/DataReader.h"
#include "Files/Runner/LoadGame.h"

#include <cstring>
#include <stdexcept>

// The id keeps its low 27 bits. The top bit is inverted, set when there is no index, so VarRef(5)
// with the defaults is 0xA0000005.
uint32_t bc::VarRef(int32_t id, bool targetInWord, bool withIndex, bool arrayRef, bool instanceId)
{
    uint32_t r = uint32_t(id) & 0x7FFFFFF;
    if (arrayRef) r |= 0x10000000u;
    if (targetInWord) r |= 0x20000000u;
    if (instanceId) r |= 0x40000000u;
    if (!withIndex) r |= 0x80000000u;
    return r;
}

ByteCodeAssembler& ByteCodeAssembler::Word(uint32_t w)
{
    m_words.push_back(w);
    return *this;
}

ByteCodeAssembler& ByteCodeAssembler::Op(uint8_t opcode, uint32_t t1, uint32_t t2, uint32_t mode,
                                         uint32_t data)
{
    // Each field is masked to its width, so a large value cannot spill into its neighbour.
    // PushE(-1), for instance, gives 0x800FFFFF.
    return Word(uint32_t(opcode) << 24 | (t2 & 15) << 20 | (t1 & 15) << 16 | (mode & 15) << 8 |
                (data & 0xFFFF));
}

ByteCodeAssembler& ByteCodeAssembler::PushD(double v)
{
    uint32_t w[2];
    // On a little-endian host w[0] is the low half, the order PushLong writes: 1.0 becomes
    // 0x00000000, 0x3FF00000.
    std::memcpy(w, &v, 8);
    return Op(0xC0, bc::D).Word(w[0]).Word(w[1]);
}
ByteCodeAssembler& ByteCodeAssembler::PushF(float v)
{
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return Op(0xC0, bc::F).Word(w);
}
ByteCodeAssembler& ByteCodeAssembler::PushInt(int32_t v)
{
    return Op(0xC0, bc::I).Word(uint32_t(v));
}
ByteCodeAssembler& ByteCodeAssembler::PushOffset(int32_t label)
{
    if (label == kNoLabel) return PushInt(-1);
    Op(0xC0, bc::I);
    // Noted after Op has added its word, so the index is that of the operand, which Finish
    // overwrites whole.
    m_fixups.push_back({m_words.size(), label, true});
    return Word(0);
}
ByteCodeAssembler& ByteCodeAssembler::PushLong(int64_t v)
{
    return Op(0xC0, bc::L).Word(uint32_t(uint64_t(v))).Word(uint32_t(uint64_t(v) >> 32));
}
ByteCodeAssembler& ByteCodeAssembler::PushBool(bool v)
{
    return Op(0xC0, bc::B).Word(v ? 1 : 0);
}
ByteCodeAssembler& ByteCodeAssembler::PushS(uint32_t index)
{
    return Op(0xC0, bc::S).Word(index);
}
ByteCodeAssembler& ByteCodeAssembler::PushE(int16_t v)
{
    return Op(0x80, bc::E, 0, 0, uint16_t(v));
}
ByteCodeAssembler& ByteCodeAssembler::PushI(int16_t v)
{
    return Op(0x84, bc::E, 0, 0, uint16_t(v));
}
ByteCodeAssembler& ByteCodeAssembler::PushVar(int16_t target, uint32_t ref)
{
    return Op(0xC0, bc::V, 0, 0, uint16_t(target)).Word(ref);
}
ByteCodeAssembler& ByteCodeAssembler::PushLocal(int32_t id)
{
    // The low 16 bits are a signed target: -7 here, -5 in PushGlobal and -6 in PushBuiltin.
    return Op(0xC1, bc::V, 0, 0, 0xFFF9).Word(bc::VarRef(id));
}
ByteCodeAssembler& ByteCodeAssembler::PushGlobal(int32_t id)
{
    return Op(0xC2, bc::V, 0, 0, 0xFFFB).Word(bc::VarRef(id));
}
ByteCodeAssembler& ByteCodeAssembler::PushBuiltin(int32_t id)
{
    return Op(0xC3, bc::V, 0, 0, 0xFFFA).Word(bc::VarRef(id));
}
ByteCodeAssembler& ByteCodeAssembler::Pop(uint32_t t1, uint32_t t2, int16_t target, uint32_t ref)
{
    return Op(0x45, t1, t2, 0, uint16_t(target)).Word(ref);
}
ByteCodeAssembler& ByteCodeAssembler::PopZ(uint32_t type)
{
    return Op(0x9E, type);
}
ByteCodeAssembler& ByteCodeAssembler::Dup(uint32_t type, uint32_t data)
{
    return Op(0x86, type, 0, 0, data);
}
ByteCodeAssembler& ByteCodeAssembler::Conv(uint32_t from, uint32_t to, uint32_t mode)
{
    return Op(0x07, from, to, mode);
}
ByteCodeAssembler& ByteCodeAssembler::Bin(uint8_t opcode, uint32_t right, uint32_t left, uint32_t mode,
                                          bool unsignedShift)
{
    return Op(opcode, right, left, mode, unsignedShift ? 0x8000 : 0);
}
ByteCodeAssembler& ByteCodeAssembler::Neg(uint32_t type, uint32_t mode)
{
    return Op(0x11, type, 0, mode);
}
ByteCodeAssembler& ByteCodeAssembler::Not(uint32_t type, uint32_t mode)
{
    return Op(0x12, type, 0, mode);
}
ByteCodeAssembler& ByteCodeAssembler::Set(uint32_t kind, uint32_t right, uint32_t left)
{
    return Op(0x15, right, left, kind);
}
ByteCodeAssembler& ByteCodeAssembler::Call(int32_t id, int32_t argc)
{
    return Op(0xD9, bc::I, 0, 0, uint16_t(argc)).Word(uint32_t(id));
}
ByteCodeAssembler& ByteCodeAssembler::CallV(int32_t argc)
{
    return Op(0x99, bc::V, 0, 0, uint16_t(argc));
}
ByteCodeAssembler& ByteCodeAssembler::Ret(uint32_t type)
{
    return Op(0x9C, type);
}
ByteCodeAssembler& ByteCodeAssembler::Exit()
{
    return Op(0x9D, bc::E);
}
ByteCodeAssembler& ByteCodeAssembler::Ext(uint16_t subop, uint32_t type)
{
    return Op(0xFF, type, 0, 0, subop);
}
ByteCodeAssembler& ByteCodeAssembler::PushRef(uint32_t operand)
{
    return Op(0xFF, bc::I, 0, 0, 0xFFF5).Word(operand);
}

ByteCodeAssembler::Label ByteCodeAssembler::NewLabel()
{
    // A label is an index into m_labels, and -1 there marks it as not yet bound.
    m_labels.push_back(-1);
    return Label(m_labels.size() - 1);
}
ByteCodeAssembler& ByteCodeAssembler::Bind(Label label)
{
    m_labels.at(size_t(label)) = Offset();
    return *this;
}
ByteCodeAssembler& ByteCodeAssembler::Branch(uint32_t opcode, Label label, uint32_t extra)
{
    // Noted before Word adds the branch, so the index is that of the branch word itself.
    m_fixups.push_back({m_words.size(), label, false});
    return Word(opcode << 24 | extra);
}
ByteCodeAssembler& ByteCodeAssembler::B(Label l)
{
    return Branch(0xB6, l);
}
ByteCodeAssembler& ByteCodeAssembler::Bt(Label l)
{
    return Branch(0xB7, l);
}
ByteCodeAssembler& ByteCodeAssembler::Bf(Label l)
{
    return Branch(0xB8, l);
}
ByteCodeAssembler& ByteCodeAssembler::PushEnv(Label l, bool structOnStack)
{
    // This form is complete as it stands: no fixup is made, and the label is ignored and may stay
    // unbound.
    if (structOnStack) return Word(0xBA800000u);
    return Branch(0xBA, l);
}
ByteCodeAssembler& ByteCodeAssembler::PopEnv(Label l)
{
    return Branch(0xBB, l);
}
ByteCodeAssembler& ByteCodeAssembler::PopEnvExit()
{
    return Word(0xBBF00000u);
}

std::vector<uint32_t> ByteCodeAssembler::Finish() const
{
    // Patches a copy, so the assembler is unchanged and more code can follow.
    std::vector<uint32_t> words = m_words;
    for (const Fixup& f : m_fixups)
    {
        const int32_t target = m_labels.at(size_t(f.label));
        if (target < 0) throw std::logic_error("unbound label");
        if (f.absolute)
        {
            words[f.word] = uint32_t(target);
            continue;
        }
        // Branches count in words from the branch word itself: from byte 8 to a label at byte 20
        // is 3. A backward step of -3 is stored in 23 bits as 0x7FFFFD, and the mask keeps the
        // opcode and bit 23.
        const int32_t offset = (target - int32_t(f.word * 4)) / 4;
        words[f.word] = (words[f.word] & 0xFF800000u) | (uint32_t(offset) & 0x7FFFFF);
    }
    return words;
}

AssembledCode::AssembledCode(const std::vector<uint32_t>& w, const char* name, int32_t args, int32_t locals,
                             uint32_t flags, int32_t start)
    : words(w)
{
    const bool saved = g_bCompiledCode;
    const int32_t savedCount = g_CompiledFunctionCount;
    // Both globals are changed just for the CCode constructor and put back right after it, so
    // other code sees the old values.
    g_bCompiledCode = true;
    g_CompiledFunctionCount = 0;
    code = new CCode(0, 0);
    g_bCompiledCode = saved;
    g_CompiledFunctionCount = savedCount;
    code->m_name = name;
    code->m_args = args;
    code->m_locals = locals;
    code->m_flags = flags;
    code->m_start = start;
    code->m_code = new VMBuffer;
    // The block points into this object's words and has no copy, so the object must outlive the
    // block's use, even after Release.
    code->m_code->m_pBuffer = words.data();
    code->m_code->m_size = int32_t(words.size() * 4);
    code->m_code->m_numLocals = locals;
    code->m_code->m_numArguments = args;
}

AssembledCode::~AssembledCode()
{
    delete code;
}

CCode* AssembledCode::Release()
{
    CCode* c = code;
    // Cleared so that the destructor deletes nothing; a second Release returns null.
    code = nullptr;
    return c;
}

ByteCodeStrings::ByteCodeStrings(const std::vector<std::string>& texts)
    : m_base(g_WAD.base), m_size(g_WAD.size), m_count(g_WAD.stringCount), m_table(g_WAD.stringTable)
{
    const size_t tableBytes = texts.size() * 4;
    m_image.assign(tableBytes, 0);
    for (size_t i = 0; i < texts.size(); ++i)
    {
        // The entry is the offset where the next string's length word will go. For "ab" and "c"
        // the table takes 8 bytes, and the entries are 8 and 8 + 4 + 2 + 1 = 15.
        DataReader::StoreU32(m_image.data() + 4 * i, uint32_t(m_image.size()));
        uint8_t length[4];
        DataReader::StoreU32(length, uint32_t(texts[i].size()));
        m_image.insert(m_image.end(), length, length + 4);
        m_image.insert(m_image.end(), texts[i].begin(), texts[i].end());
        m_image.push_back(0);
    }
    // Set only once the image is complete, since each insert may move the buffer.
    g_WAD.base = m_image.data();
    g_WAD.size = uint32_t(m_image.size());
    g_WAD.stringTable = m_image.data();
    g_WAD.stringCount = uint32_t(texts.size());
}

ByteCodeStrings::~ByteCodeStrings()
{
    // Puts back what the constructor saved, so nested tables must end in reverse order.
    g_WAD.base = m_base;
    g_WAD.size = m_size;
    g_WAD.stringCount = m_count;
    g_WAD.stringTable = m_table;
}

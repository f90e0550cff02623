#pragma once
#include <cstdint>
#include <string>
#include <vector>

class KXObjectBase;
struct RValue;

// Rollback inputs: every input a game may read is declared up front, packed
// per player into a few bytes (entries sorted by constant, values most
// significant bit first) and unpacked into a struct for the game.

struct InputDefinitionEntry
{
    std::string label;
    int32_t constant = 0;
};

// A player's packed input may hold at most this many bits (the session's
// input records are 30 bytes).
constexpr int32_t ROLLBACK_MAX_INPUT_BITS = 240;

// A byte block whose resize to another size starts again from zeros.
struct InputBlock
{
    std::vector<uint8_t> data;
    void Resize(int32_t size);
    int32_t Size() const { return static_cast<int32_t>(data.size()); }
};

// Width in bits of one value, by input constant.
int32_t Rollback_InputWidth(int32_t constant);

// Writes the low `width` bits of value at the bit position, highest bit first.
void Rollback_WriteBits(uint8_t* block, int32_t& position, int32_t width, uint32_t value);
// Reads one value of the constant's width at the bit position and advances it.
uint32_t Rollback_ReadBits(const uint8_t* block, int32_t constant, int32_t& position);

// Replaces the definition from a struct of label: constant or [constants].
void Rollback_ParseInputDefinition(KXObjectBase* definition);
// Gives an empty definition the default keys.
void Rollback_DefaultInputDefinition();
// Replaces one player's mock inputs from a struct of label: constant.
void Rollback_DefineMockInput(int32_t playerId, KXObjectBase* definition);

void Rollback_AllocateInputs(int32_t players);
void Rollback_SplitInputs();
void Rollback_ClearInputs();
// Samples this machine's devices into the local input and returns it.
const InputBlock& Rollback_SampleInputs();
// Builds the input struct of a player into result.
void Rollback_GetInput(RValue& result, int32_t playerId, bool syncTest);

const std::vector<InputDefinitionEntry>& Rollback_InputDefinition();
int32_t Rollback_InputSize();
int32_t Rollback_InputPlayers();
InputBlock& Rollback_CurrentAllInputs();
InputBlock& Rollback_PreviousAllInputs();
// Forgets the definition and mock inputs too (a fresh start).
void Rollback_ResetInputDefinition();

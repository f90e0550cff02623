#pragma once
#include <cstdint>

// Binding on load: every function and variable name that code uses is
// resolved once, and the number written where the code reads it, so that
// running code never looks a name up. Three places hold such names: the
// reference chains of the function (FUNC) and variable (VARI) chunks inside
// the byte code, and the compiled game's tables in its CodeLinkRecord. The
// chunk loaders themselves (WAD_BindFunctions, VARI_Load) are declared with
// the loader in LoadGame.h.
//
// A name that resolves to nothing in FUNC or VARI ends the program: the
// error "Error on load\nUnable to find function %s\n" (or "variable") is
// raised and the program exits with kExitUnresolvedName. Damaged entries or
// chains (outside the code area, looping, bad counts) fail the load instead,
// before anything is patched.

struct CodeLinkRecord;

constexpr int kExitUnresolvedName = 1;
// How the program ends then: std::exit. A harness that must keep running (a
// fuzzer) puts a function here that returns; the load then fails instead.
extern void (*g_pBindingExit)(int code);

// Variable counts of the loaded game, from VARI or the link record: the
// global object's size and the virtual machine's frames are taken from them.
struct VariableCounts
{
    int32_t globals = 0;
    int32_t instances = 0;
    int32_t maxLocals = 0; // the most locals of any one code block
};
extern VariableCounts g_VariableCounts;

// Forgets the counts and the compiled game's instance-variable names (a new
// data file is being read).
void Binding_Reset();

// CODE in the chunk loop: byte code of the short record layout (files before
// format version 15) is rewritten to the current opcode numbering in place.
// Files of the new layout are left as they are.
bool WAD_ConvertCODE(const uint8_t* payload, uint32_t size, const uint8_t* base);

// The compiled game's tables, before the chunk walk: the variable counts,
// the name tables and the declared globals (the first globals-count entries
// of the variable references).
void CodeLink_BindVariables(CodeLinkRecord& record);
// After the chunk walk (scripts are known): every variable reference, every
// function reference (an unknown name gets -1; it fails only when called)
// and each code-table entry's own reference.
void CodeLink_BindReferences(CodeLinkRecord& record);

// The compiled game's instance-variable names: entry n names variable
// 100000 + n; null for none.
const char* CodeLink_GetInstanceVariableName(int32_t n);
int32_t CodeLink_GetInstanceVariableNameCount();

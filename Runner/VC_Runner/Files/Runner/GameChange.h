#pragma once
#include <cstdint>

// Game change: a runner starts a new runner process of the same program on a
// new command line, hands it the input, frees its own game and stays alive
// only to keep its window's messages flowing until the last game of the
// chain has ended.
//
// Between the processes:
//  - the SharedRunnerBlock (Win32/Win32.h), an anonymous shared-memory object
//    whose descriptor the child inherits; ORVANE_RUNNER_BLOCK_HANDLE holds the
//    descriptor's number in hexadecimal;
//  - a pipe that carries the window owner's thread messages to the runner
//    that handles input (the Windows original posts them to the child's main
//    thread); ORVANE_RUNNER_INPUT_HANDLE holds the read end's number in
//    hexadecimal. Every runner of the chain inherits the same read end, so
//    the owner's single write end reaches whichever runner is current. Each
//    record is 24 bytes: message u32, 4 bytes 0, wParam u64, lParam i64.
//  - the "input thread" of the block is the child's process id (the id of
//    its main thread on this system). A child starts held: it takes the
//    input records it finds and goes on only when the window owner sends the
//    resume record (the original creates it suspended and resumes it).

constexpr const char* kRunnerBlockVariable = "ORVANE_RUNNER_BLOCK_HANDLE";
constexpr const char* kRunnerInputVariable = "ORVANE_RUNNER_INPUT_HANDLE";
// The record that lets a held child go on; never a window message.
constexpr uint32_t kRunnerResumeMessage = 0xFFFF0001u;

// Creates the block, or adopts it in a child runner (pre-start). A child
// whose inherited block cannot be mapped exits with code 1.
void Win32_InitSharedRunnerBlock();
// Puts the block's (and the input channel's) descriptor numbers into the
// environment of children started from now on.
void Win32_ExportSharedRunnerBlock();
void Win32_ClearSharedRunnerBlockVariable();
// True when the block is shared memory (not the process-local fallback).
bool Win32_SharedRunnerBlockIsMapping();

// The work of game_change. An empty program text means this executable, and
// then folder is appended to the current folder (no separator is inserted).
// Returns only when the child could not be started.
void Win32_GameChange(const char* program, const char* arguments, const char* folder);

// The pieces of a game change, for the built-in and for tests.
// Starts the successor held and hands the input to it: its process id, or
// -1 when nothing was started (the reason is logged; the game goes on).
int32_t GameChange_StartSuccessor(const char* program, const char* arguments, const char* folder);
// The window owner's wait: resumes the runner pid, pumps messages every 50 ms
// until it ends, then follows the successor it registered. The exit code the
// owner ends with: 0 when the chain is over, 1 when a registered successor
// cannot be waited for.
int32_t GameChange_WaitForChain(int32_t pid);

// How a runner ends after a game change (std::exit; tests replace it).
extern void (*g_pGameChangeExit)(int code);

// game_change(working folder, arguments), and the run that registers it in
// the game family.
struct RValue;
class CInstance;
void F_GameChange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void GameChange_RegisterBuiltins();

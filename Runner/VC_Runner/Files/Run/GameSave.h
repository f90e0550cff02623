#pragma once
#include <cstdint>

// Whole-game save and load. A save writes the running game (game globals,
// global variables, cameras, every run-time room with its backgrounds, views,
// tiles, layers and instances, the virtual keys) as one stream of packed
// typed values at once. A load only queues a stream; the next step checks
// the whole stream and, only when all of it reads, replaces the running game
// with it. A damaged stream is refused and the game runs on unchanged.

class IBuffer;

constexpr int32_t GAME_SAVE_FORMAT = 852;

// game_save: the stream into a save-area file of that name.
bool GameSave_SaveFile(const char* name);
// game_save_buffer: the stream at the buffer's position; false without a buffer.
bool GameSave_SaveBuffer(int32_t index);
// game_load: reads the save-area file (else the bundle file) and queues it.
void GameSave_QueueLoadFile(const char* name);
// game_load_buffer: queues the caller's buffer, which it keeps owning; false
// while a file load is queued or without a buffer.
bool GameSave_QueueLoadBuffer(int32_t index);
// At the start of a step: applies the queued stream, if any. False when a
// stream was queued and refused.
bool GameSave_ApplyQueuedLoad();
// Forgets a queued load, freeing a buffer made for a file (restart, shutdown).
void GameSave_ClearQueue();

// The parts of the stream.
void GameSave_WriteHeader(IBuffer* buffer);
bool GameSave_ReadHeader(IBuffer* buffer);
bool GameSave_ReadRooms(IBuffer* buffer);
// The whole stream from the buffer's start, written or checked. The check
// changes nothing and reports whether a load would read every part.
void GameSave_WriteStream(IBuffer* buffer);
bool GameSave_CheckStream(IBuffer* buffer);

// game_load, game_save, game_save_buffer and game_load_buffer, in their family's order.
void GameSave_RegisterBuiltins();

#pragma once
#include <cstdint>
#include <string>

struct RValueArray;

// Text built-ins: conversion, formatting, character access, editing, search,
// split, join, trim. Texts are UTF-8; positions count characters from 1.

// Fills {0}, {1}, ... of the format with the texts (a missing format gives
// the empty text). Inserted texts are never scanned again.
std::string String_FormatPlaceholders(const char* format, const char* const* texts, int32_t count);
// Copy with the first (or every) occurrence of old replaced.
std::string String_Replace(const char* text, const char* oldText, const char* newText, bool all);
// Byte offset of the first byte kept after removing the array's strings from
// the start (or the kept byte length after removing them from the end); -1
// when an element is not a string.
int32_t String_TrimStartList(const char* text, RValueArray* array);
int32_t String_TrimEndList(const char* text, RValueArray* array);
// Whether the character at the position is white space.
bool UTF8_IsWhitespace(const char* position);

// The text built-ins of "Math..", in id order: the first set follows the
// number built-ins, the search set closes the family.
void String_RegisterBuiltins();
void String_RegisterSearchBuiltins();

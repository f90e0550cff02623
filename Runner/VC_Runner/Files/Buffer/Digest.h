#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Digests and base64 used by buffers, files, secure maps and the network
// layer. MD5 and SHA-1 are OpenSSL's (libcrypto); the engine's CRC-32 is
// Files/Base/CRC32. Text forms are lower-case hexadecimal: MD5 as its 16
// bytes, SHA-1 as its five words, which is the usual digest text.

struct evp_md_ctx_st;

// MD5 (RFC 1321). After MD5_Final the 16 digest bytes are in digest.
struct MD5Context
{
    MD5Context() = default;
    ~MD5Context();
    MD5Context(const MD5Context&) = delete;
    MD5Context& operator=(const MD5Context&) = delete;

    evp_md_ctx_st* evp = nullptr;
    uint8_t digest[16] = {};
};
void MD5_Init(MD5Context* context);
void MD5_Update(MD5Context* context, const void* bytes, size_t length);
void MD5_Final(MD5Context* context);

// SHA-1 (RFC 3174). Input after the digest was computed, or a message longer
// than 2^64 bits, marks the context corrupted; SHA1_Final then reports false.
struct SHA1Context
{
    SHA1Context() = default;
    ~SHA1Context();
    SHA1Context(const SHA1Context&) = delete;
    SHA1Context& operator=(const SHA1Context&) = delete;

    evp_md_ctx_st* evp = nullptr;
    uint32_t H[5] = {};     // the digest words once computed
    uint32_t lengthLow = 0; // message length in bits
    uint32_t lengthHigh = 0;
    bool computed = false;
    bool corrupted = false;
};
void SHA1_Init(SHA1Context* context);
void SHA1_Update(SHA1Context* context, const void* bytes, size_t length);
bool SHA1_Final(SHA1Context* context);

// Text forms: 32 and 40 lower-case hexadecimal digits.
std::string MD5_Text(const MD5Context& context);
std::string SHA1_Text(const SHA1Context& context);
std::string Digest_MD5Hex(const void* bytes, size_t length);
std::string Digest_SHA1Hex(const void* bytes, size_t length);

// Base64 with the standard alphabet and "=" padding, never line breaks.
// The text length for length input bytes: 4 * ceil(length / 3).
int32_t Base64_EncodedLength(int32_t length);
// Writes the text and a zero byte; when capacity cannot hold both nothing is
// written and the capacity error is raised.
void base64_encode(const void* bytes, int32_t length, char* textOut, int32_t capacity);
std::string Base64_Encode(const void* bytes, size_t length);
// Decodes up to the end, the first "=" or the first character outside the
// alphabet. Bytes are written only at indices up to capacity - 1 (below it
// with terminate, which then writes a zero byte after the data when room is
// left). Returns the number of data bytes kept.
int32_t Base64_Decode(const char* text, int32_t capacity, uint8_t* bytesOut, bool terminate);
// The number of bytes the text decodes to.
int32_t Base64_DecodedLength(const char* text);

// md5_string_utf8, md5_string_unicode, md5_file, sha1_string_utf8,
// sha1_string_unicode and sha1_file, in their family's order (after the
// buffer built-ins).
void Digest_RegisterBuiltins();

/*
 * Computes MD5 and SHA-1 digests through OpenSSL's EVP interface and converts between bytes and
 * Base64 text. A digest context goes through init, any number of updates, final and then text, and
 * the one-shot hex functions run that whole sequence on a local context. The SHA-1 context also
 * tracks its length and state, so misuse shows up as a failed final. The Base64 encoder and
 * decoder share one alphabet, with Value as the inverse of kAlphabet.
 */
#include "Files/Buffer/Digest.h"

#include "Files/Code/Error.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// Writes two lowercase digits per byte, high half first: 0xA7 becomes "a7".
void Hex(const uint8_t* bytes, size_t n, std::string* out)
{
    static const char kDigits[] = "0123456789abcdef";
    out->resize(n * 2);
    for (size_t i = 0; i < n; ++i)
    {
        (*out)[2 * i] = kDigits[bytes[i] >> 4];
        (*out)[2 * i + 1] = kDigits[bytes[i] & 15];
    }
}

void Reset(evp_md_ctx_st** ctx, const EVP_MD* md)
{
    // The EVP context is allocated once and reused by later inits. If allocation fails the pointer
    // stays null, which the update and final functions test for.
    if (!*ctx) *ctx = EVP_MD_CTX_new();
    if (*ctx) EVP_DigestInit_ex(*ctx, md, nullptr);
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // Everything outside the alphabet gives -1, including '=' and line breaks, so padding ends
    // decoding without a case of its own.
    return -1;
}
} // namespace

MD5Context::~MD5Context()
{
    EVP_MD_CTX_free(evp);
}

void MD5_Init(MD5Context* context)
{
    Reset(&context->evp, EVP_md5());
    // With the digest cleared, MD5_Text gives 32 zeros if no EVP context could be made.
    std::memset(context->digest, 0, sizeof context->digest);
}

void MD5_Update(MD5Context* context, const void* bytes, size_t length)
{
    if (context->evp && bytes && length) EVP_DigestUpdate(context->evp, bytes, length);
}

void MD5_Final(MD5Context* context)
{
    unsigned int n = 0;
    if (context->evp) EVP_DigestFinal_ex(context->evp, context->digest, &n);
}

SHA1Context::~SHA1Context()
{
    EVP_MD_CTX_free(evp);
}

void SHA1_Init(SHA1Context* context)
{
    Reset(&context->evp, EVP_sha1());
    std::memset(context->H, 0, sizeof context->H);
    context->lengthLow = context->lengthHigh = 0;
    context->computed = context->corrupted = false;
}

void SHA1_Update(SHA1Context* context, const void* bytes, size_t length)
{
    // An empty update returns before the state checks, so it does no harm even after SHA1_Final.
    if (length == 0) return;
    if (context->computed || context->corrupted || !bytes || !context->evp)
    {
        // Adding data after the digest is computed also lands here, and from then on SHA1_Final
        // returns false until SHA1_Init is called again.
        context->corrupted = true;
        return;
    }
    // The bit count is kept as two words, as the digest's padding needs it.
    const uint64_t bits = (uint64_t(context->lengthHigh) << 32) | context->lengthLow;
    const uint64_t add = uint64_t(length) << 3;
    // The first test catches a byte count whose top bits the shift by 3 would lose, the second a
    // 64-bit sum that wraps round. Below that the carry passes between the words: a low word of
    // 0xFFFFFFF8 plus one byte (8 bits) gives low 0 and high 1.
    if ((length >> 61) != 0 || bits + add < bits)
    {
        context->corrupted = true;
        return;
    }
    context->lengthLow = uint32_t(bits + add);
    context->lengthHigh = uint32_t((bits + add) >> 32);
    EVP_DigestUpdate(context->evp, bytes, length);
}

bool SHA1_Final(SHA1Context* context)
{
    if (context->corrupted) return false;
    // A repeated call keeps the words already in H, as the EVP context must not be finalised
    // twice.
    if (context->computed) return true;
    uint8_t digest[20];
    unsigned int n = 0;
    if (!context->evp || !EVP_DigestFinal_ex(context->evp, digest, &n)) return false;
    // Bytes are joined most significant first, so 12 34 56 78 becomes 0x12345678 and "%08x" in
    // SHA1_Text prints them in digest order.
    for (int i = 0; i < 5; ++i)
        context->H[i] = (uint32_t(digest[4 * i]) << 24) | (uint32_t(digest[4 * i + 1]) << 16) |
                        (uint32_t(digest[4 * i + 2]) << 8) | digest[4 * i + 3];
    context->computed = true;
    return true;
}

std::string MD5_Text(const MD5Context& context)
{
    std::string out;
    Hex(context.digest, 16, &out);
    return out;
}

std::string SHA1_Text(const SHA1Context& context)
{
    char text[41];
    // Each call writes 8 digits and a terminator that the next call overwrites; the last
    // terminator falls at text[40], hence 41 characters.
    for (int i = 0; i < 5; ++i)
        std::snprintf(text + 8 * i, 9, "%08x", context.H[i]);
    return std::string(text, 40);
}

std::string Digest_MD5Hex(const void* bytes, size_t length)
{
    MD5Context c;
    MD5_Init(&c);
    MD5_Update(&c, bytes, length);
    MD5_Final(&c);
    return MD5_Text(c);
}

std::string Digest_SHA1Hex(const void* bytes, size_t length)
{
    SHA1Context c;
    SHA1_Init(&c);
    SHA1_Update(&c, bytes, length);
    SHA1_Final(&c);
    return SHA1_Text(c);
}

// ---------------------------------------------------------------------------
// Base64

int32_t Base64_EncodedLength(int32_t length)
{
    // Each started group of three bytes takes four characters: 10 bytes make 4 groups, so 16
    // characters. The sum is done in 64 bits so that adding 2 cannot overflow.
    return length <= 0 ? 0 : static_cast<int32_t>(4 * ((int64_t(length) + 2) / 3));
}

void base64_encode(const void* bytes, int32_t length, char* textOut, int32_t capacity)
{
    const int32_t encoded = Base64_EncodedLength(length);
    // Capacity must include the terminator, so 3 bytes need 5 characters. When it is too small,
    // nothing is written to textOut.
    if (!textOut || encoded + 1 > capacity)
    {
        Error_Raise(
            "base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer "
            "size %d\n",
            encoded, capacity);
        return;
    }
    const auto* in = static_cast<const uint8_t*>(bytes);
    char* out = textOut;
    int32_t i = 0;
    // Three bytes are split into four 6-bit values: 4D 61 6E gives 19, 22, 5 and 46, which is
    // "TWFu".
    for (; i + 3 <= length; i += 3)
    {
        const uint8_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        *out++ = kAlphabet[b2 & 63];
    }
    const int32_t rest = length - i;
    // One or two bytes are left over, with missing bits taken as zero: 4D alone gives "TQ==", and
    // 4D 61 gives "TWE=".
    if (rest > 0)
    {
        const uint8_t b0 = in[i], b1 = rest > 1 ? in[i + 1] : 0;
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = rest > 1 ? kAlphabet[(b1 & 15) << 2] : '=';
        *out++ = '=';
    }
    *out = 0;
}

std::string Base64_Encode(const void* bytes, size_t length)
{
    if (length > 0x5FFFFFFF) return std::string();
    const int32_t n = static_cast<int32_t>(length);
    // The extra character is room for the terminator base64_encode writes; it is cut off again
    // below.
    std::string text(size_t(Base64_EncodedLength(n)) + 1, '\0');
    base64_encode(bytes, n, text.data(), static_cast<int32_t>(text.size()));
    text.resize(text.size() - 1);
    return text;
}

int32_t Base64_Decode(const char* text, int32_t capacity, uint8_t* bytesOut, bool terminate)
{
    if (!text || !bytesOut || capacity < 1) return 0;
    const int32_t last = capacity - 1;
    int32_t written = 0;
    auto put = [&](uint8_t b)
    {
        // With terminate set, at most capacity - 1 data bytes are stored. The count rises even for
        // bytes that do not fit, so it is clamped before being returned: 6 decoded bytes at
        // capacity 4 return 3 with terminate and 4 without.
        if (terminate ? written < last : written <= last) bytesOut[written] = b;
        ++written;
    };
    int values[4];
    int k = 0;
    for (const char* p = text; *p; ++p)
    {
        const int v = Value(static_cast<unsigned char>(*p));
        if (v < 0) break;
        values[k++] = v;
        if (k == 4)
        {
            put(uint8_t((values[0] << 2) | (values[1] >> 4)));
            put(uint8_t((values[1] << 4) | (values[2] >> 2)));
            put(uint8_t((values[2] << 6) | values[3]));
            k = 0;
        }
    }
    // A partial group of k characters yields k - 1 bytes: "TWE=" stops at '=' with k at 3 and
    // gives 4D 61. A single leftover character holds only 6 bits and gives no byte.
    if (k > 0)
    {
        for (int j = k; j < 4; ++j)
            values[j] = 0;
        const uint8_t out[3] = {uint8_t((values[0] << 2) | (values[1] >> 4)),
                                uint8_t((values[1] << 4) | (values[2] >> 2)),
                                uint8_t((values[2] << 6) | values[3])};
        for (int j = 0; j < k - 1; ++j)
            put(out[j]);
    }
    const int32_t kept = terminate ? std::min(written, last) : std::min(written, capacity);
    if (terminate && written < last) bytesOut[written] = 0;
    return kept;
}

int32_t Base64_DecodedLength(const char* text)
{
    if (!text) return 0;
    const int64_t length = static_cast<int64_t>(std::strlen(text));
    // Start of the last group, which may be partial. Earlier groups count as 3 bytes each without
    // being checked; in the last one, each valid character after the first adds a byte. "TWFuTQ"
    // has length 6, so q is 4 and the result is 3 + 1 = 4. Empty text makes q negative and returns
    // 0.
    const int64_t q = ((length + 3) & ~int64_t(3)) - 4;
    if (q < 0) return 0;
    int64_t n = q / 4 * 3;
    for (int64_t i = q + 1; i < length; ++i)
    {
        if (Value(static_cast<unsigned char>(text[i])) < 0) break;
        ++n;
    }
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
}

#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// HTTP transfers for the engine's request threads, one blocking transfer per
// call on the calling thread. Redirects are followed (from https to https
// only), TLS peers are verified, and cookies live in one in-memory store
// shared by every transfer (unless a transfer asks for none).
namespace Host
{
struct HttpTransfer
{
    std::string url;
    std::string method = "GET";
    // Whole header lines "Name: value" without line ends.
    std::vector<std::string> headers;
    const uint8_t* body = nullptr;
    size_t bodyLength = 0;
    bool sendBody = false;
    bool noCookies = false;
    // A peer that never accepts, never answers or drips its answer must not
    // hold the request thread for ever: the connect may take this long, and
    // a transfer slower than lowSpeedBytes a second for lowSpeedSeconds ends.
    long connectTimeoutSeconds = 30;
    long lowSpeedBytes = 32;
    long lowSpeedSeconds = 30;
    // However fast a peer sends, the whole transfer ends after this (0: never),
    // so peers that drip just above the low-speed limit cannot hold a
    // request thread, and the requests waiting for one, for ever.
    long timeoutSeconds = 0;
};

struct HttpCallbacks
{
    // Once, before the first body byte (or at the end when there is none),
    // for the final response after redirects: its status, its raw header
    // block ("\r\n" lines) and its stated length (-1 for none).
    // Either returns false to end the transfer (with an error).
    std::function<bool(int32_t status, const std::string& headers, int64_t contentLength)> response;
    std::function<bool(const uint8_t* bytes, size_t count)> data;
};

// Runs the transfer; empty on success, else a text saying what failed.
std::string Http_Perform(const HttpTransfer& transfer, const HttpCallbacks& callbacks);
// Ends every transfer running now, and refuses new ones, until
// Http_AllowTransfers (engine shutdown).
void Http_AbortTransfers();
void Http_AllowTransfers();

// Adds a PEM certificate to what https transfers trust, for this process only.
bool Http_TrustCertificate(const std::string& pem);

// Whether the URL carries a user name or password.
bool Http_UrlHasCredentials(const std::string& url);
} // namespace Host

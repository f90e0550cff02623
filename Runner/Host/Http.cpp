#include "Host/Http.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace Host
{
namespace
{
std::once_flag g_initOnce;
std::atomic<bool> g_aborting{false};
CURLSH* g_share = nullptr;
std::mutex g_shareLocks[CURL_LOCK_DATA_LAST];

void ShareLock(CURL*, curl_lock_data data, curl_lock_access, void*)
{
    g_shareLocks[data].lock();
}

void ShareUnlock(CURL*, curl_lock_data data, void*)
{
    g_shareLocks[data].unlock();
}

void InitOnce()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    g_share = curl_share_init();
    if (!g_share) return;
    curl_share_setopt(g_share, CURLSHOPT_LOCKFUNC, ShareLock);
    curl_share_setopt(g_share, CURLSHOPT_UNLOCKFUNC, ShareUnlock);
    curl_share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

struct Transfer
{
    CURL* curl = nullptr;
    const HttpCallbacks* callbacks = nullptr;
    std::string headerBlock;
    bool delivered = false;
    bool accepted = true;
    // A method of the game's own follows its redirects here, not in curl.
    bool following = false;
    // What the current response's head has said so far.
    long code = 0;
    bool location = false;

    static bool IsRedirect(long code)
    {
        return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    }

    // The place a redirect response sends us to, or null.
    const char* RedirectTarget() const
    {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (!IsRedirect(code)) return nullptr;
        char* next = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
        return next;
    }

    bool Deliver()
    {
        if (delivered) return accepted;
        delivered = true;
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
        if (callbacks->response) accepted = callbacks->response(int32_t(code), headerBlock, int64_t(length));
        return accepted;
    }
};

size_t OnHeader(char* text, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Every response (redirects included) begins with its status line: only
    // the last response's headers are kept.
    if (n >= 5 && std::memcmp(text, "HTTP/", 5) == 0)
    {
        t->headerBlock.clear();
        const char* space = static_cast<const char*>(std::memchr(text, ' ', n));
        t->code = space ? std::strtol(space + 1, nullptr, 10) : 0;
        t->location = false;
    }
    else if (n > 9 && strncasecmp(text, "location:", 9) == 0)
        t->location = true;
    t->headerBlock.append(text, n);
    return n;
}

size_t OnData(char* bytes, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // A redirect's own body is no answer.
    if (t->following && t->location && Transfer::IsRedirect(t->code)) return n;
    if (!t->Deliver()) return 0;
    if (t->callbacks->data && !t->callbacks->data(reinterpret_cast<const uint8_t*>(bytes), n)) return 0;
    return n;
}

// Called about once a second even while nothing arrives.
int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return g_aborting.load(std::memory_order_relaxed) ? 1 : 0;
}

bool IsHttps(const std::string& url)
{
    return url.compare(0, 8, "https://") == 0;
}

// The URL as it goes on the wire: after the host, bytes that may not stand
// in a request line (controls, spaces, DEL and every byte of a non-ASCII
// character) are percent-encoded, as a browser writes them, so a name with
// a space still names its file and no byte can end the request line early.
std::string Canonical(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t rest = std::min(url.find_first_of("/?#", authority), url.size());
    std::string out = url.substr(0, rest);
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = rest; i < url.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c >= 0x7F)
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        else
            out += char(c);
    }
    return out;
}

// A request to port 443 goes over TLS even when its URL says "http://", as
// the HTTP client of the platform the games are written for sends it.
std::string SecureByPort(const std::string& url)
{
    if (url.compare(0, 7, "http://") != 0) return url;
    std::string out = url;
    CURLU* u = curl_url();
    if (!u) return out;
    char* port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port && std::strcmp(port, "443") == 0)
        out = "https://" + url.substr(7);
    curl_free(port);
    curl_url_cleanup(u);
    return out;
}

// The URL as it is sent. A user name or password in it travels only over
// https: a plain request would show it to everyone on the way.
bool WireUrl(const std::string& given, std::string* url)
{
    *url = SecureByPort(Canonical(given));
    if (IsHttps(*url) || !Http_UrlHasCredentials(*url)) return true;
    CURLU* u = curl_url();
    if (!u) return false;
    curl_url_set(u, CURLUPART_URL, url->c_str(), 0);
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    char* cleaned = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &cleaned, 0) == CURLUE_OK && cleaned)
    {
        *url = cleaned;
        curl_free(cleaned);
    }
    curl_url_cleanup(u);
    return true;
}

// Scheme, host and port of a URL, as one text.
std::string Origin(const std::string& url)
{
    std::string out;
    CURLU* u = curl_url();
    if (!u) return out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK)
        for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT})
        {
            char* text = nullptr;
            if (curl_url_get(u, part, &text, CURLU_DEFAULT_PORT) == CURLUE_OK && text)
            {
                out += text;
                curl_free(text);
            }
            out += '|';
        }
    curl_url_cleanup(u);
    return out;
}

// Certificates trusted beyond the system's, for this process only.
std::mutex g_trustMutex;
std::vector<X509*>& g_trusted = *new std::vector<X509*>();

CURLcode AddTrusted(CURL*, void* context, void*)
{
    std::lock_guard<std::mutex> lock(g_trustMutex);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    for (X509* cert : g_trusted)
        X509_STORE_add_cert(store, cert);
    return CURLE_OK;
}
} // namespace

bool Http_TrustCertificate(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!cert) return false;
    std::lock_guard<std::mutex> lock(g_trustMutex);
    g_trusted.push_back(cert);
    return true;
}

bool Http_UrlHasCredentials(const std::string& url)
{
    CURLU* u = curl_url();
    if (!u) return false;
    bool has = false;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK)
    {
        char* part = nullptr;
        if (curl_url_get(u, CURLUPART_USER, &part, 0) == CURLUE_OK)
        {
            has = true;
            curl_free(part);
        }
        part = nullptr;
        if (curl_url_get(u, CURLUPART_PASSWORD, &part, 0) == CURLUE_OK)
        {
            has = true;
            curl_free(part);
        }
    }
    curl_url_cleanup(u);
    return has;
}

void Http_AbortTransfers()
{
    g_aborting.store(true);
}

void Http_AllowTransfers()
{
    g_aborting.store(false);
}

std::string Http_Perform(const HttpTransfer& transfer, const HttpCallbacks& callbacks)
{
    std::call_once(g_initOnce, InitOnce);
    if (g_aborting.load()) return "the engine is shutting down";

    std::string url;
    if (!WireUrl(transfer.url, &url)) return "out of memory";

    Transfer t;
    t.callbacks = &callbacks;
    t.curl = curl_easy_init();
    if (!t.curl) return "could not create a transfer";
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // What was asked for over TLS stays on TLS: a redirect to plain http
    // fails the request rather than sending it on in the clear.
    curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(url) ? "https" : "http,https");
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYHOST, 2L);
    {
        std::lock_guard<std::mutex> lock(g_trustMutex);
        if (!g_trusted.empty()) curl_easy_setopt(t.curl, CURLOPT_SSL_CTX_FUNCTION, AddTrusted);
    }
    // Requests are HTTP/1.1 on TLS too: over HTTP/2 every response header
    // name would arrive in lower case, and a game looks its headers up by
    // the names the server writes.
    curl_easy_setopt(t.curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(t.curl, CURLOPT_USERAGENT, "Orvane HTTP");
    curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, transfer.connectTimeoutSeconds);
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, transfer.lowSpeedBytes);
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, transfer.lowSpeedSeconds);
    curl_easy_setopt(t.curl, CURLOPT_TIMEOUT, transfer.timeoutSeconds);
    if (!transfer.noCookies && g_share)
    {
        curl_easy_setopt(t.curl, CURLOPT_SHARE, g_share);
        curl_easy_setopt(t.curl, CURLOPT_COOKIEFILE, "");
    }

    const std::string& method = transfer.method;
    if (transfer.sendBody)
    {
        curl_easy_setopt(t.curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer.bodyLength));
        curl_easy_setopt(t.curl, CURLOPT_POSTFIELDS, transfer.body ? reinterpret_cast<const char*>(transfer.body) : "");
        t.following = method != "POST";
    }
    else if (method == "HEAD")
        curl_easy_setopt(t.curl, CURLOPT_NOBODY, 1L);
    else
        t.following = method != "GET";
    // curl would send a method of the game's own to every place it is
    // redirected to, even where "see other" asks for a GET: those redirects
    // are followed below.
    if (t.following)
    {
        curl_easy_setopt(t.curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 0L);
    }

    curl_slist* headers = nullptr;
    for (const std::string& line : transfer.headers)
        headers = curl_slist_append(headers, line.c_str());
    if (headers) curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = curl_easy_perform(t.curl);
    std::string error;
    for (int hops = 0; rc == CURLE_OK && t.following && t.RedirectTarget(); ++hops)
    {
        std::string next;
        if (hops == 20)
        {
            error = "too many redirects";
            break;
        }
        if (!WireUrl(t.RedirectTarget(), &next))
        {
            error = "out of memory";
            break;
        }
        if (IsHttps(url) && !IsHttps(next))
        {
            error = "a redirect from https to plain http is refused";
            break;
        }
        long code = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
        if (code == 303)
        {
            // The answer is fetched from the new place with a GET; curl follows from there.
            curl_easy_setopt(t.curl, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(t.curl, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
            t.following = false;
        }
        // As curl's own redirects do: the game's credentials stay with the
        // place they were meant for.
        if (headers && Origin(next) != Origin(url))
        {
            curl_slist* kept = nullptr;
            for (const std::string& line : transfer.headers)
                if (strncasecmp(line.c_str(), "Authorization:", 14) != 0 &&
                    strncasecmp(line.c_str(), "Cookie:", 7) != 0)
                    kept = curl_slist_append(kept, line.c_str());
            curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, kept);
            curl_slist_free_all(headers);
            headers = kept;
        }
        url = next;
        curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
        rc = curl_easy_perform(t.curl);
    }
    if (!error.empty())
        ; // the redirect was not followed
    else if (rc != CURLE_OK)
        error = errorText[0] ? errorText : curl_easy_strerror(rc);
    else if (!t.Deliver())
        error = "the response was refused";
    curl_slist_free_all(headers);
    curl_easy_cleanup(t.curl);
    return error;
}
} // namespace Host

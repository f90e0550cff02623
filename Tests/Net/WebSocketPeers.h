#pragma once
// Peers for WebSocket tests: a self-signed certificate made at test time, and
// node's ws package (Debian's node-ws) as an independent echo server.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

// Not an anonymous namespace: certificate names must stay unique across every test file of the process.
namespace wspeers
{
// A self-signed certificate made here, for the names given.
struct Certificate
{
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    explicit Certificate(const char* names)
    {
        static long serial = 1;
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        // Each its own name: the trust store finds issuers by name.
        const std::string cn = "Orvane test " + std::to_string(serial);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, names);
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        X509_sign(cert, key, EVP_sha256());
    }
    ~Certificate()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    std::string Pem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        std::string out(data, size_t(n));
        BIO_free(bio);
        return out;
    }
    std::string KeyPem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        std::string out(data, size_t(n));
        BIO_free(bio);
        return out;
    }
    SSL_CTX* ServerContext() const
    {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, cert);
        SSL_CTX_use_PrivateKey(ctx, key);
        return ctx;
    }
};

// node's ws package (Debian's node-ws) as an independent peer: an echo server, plain and TLS.
inline const char kNodeEchoServer[] = R"(
const { WebSocketServer } = require('ws');
const fs = require('fs');
const https = require('https');
let wss;
const announce = (port) => { process.stdout.write(port + '\n'); };
if (process.argv[2] === 'tls') {
  const s = https.createServer({ cert: fs.readFileSync(process.argv[3]), key: fs.readFileSync(process.argv[4]) });
  wss = new WebSocketServer({ server: s });
  s.listen(0, '127.0.0.1', () => announce(s.address().port));
} else {
  wss = new WebSocketServer({ port: 0, host: '127.0.0.1' }, () => announce(wss.address().port));
}
wss.on('connection', (ws) => {
  ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
});
)";

struct NodePeer
{
    pid_t pid = -1;
    int port = 0;
    std::filesystem::path dir;

    bool Start(bool tls, const Certificate& cert)
    {
        if (access("/usr/bin/node", X_OK) != 0 || !std::filesystem::exists("/usr/share/nodejs/ws/index.js")) return false;
        char tmpl[] = "/tmp/orvane-wsXXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        std::ofstream(dir / "echo.js") << kNodeEchoServer;
        std::ofstream(dir / "cert.pem") << cert.Pem();
        std::ofstream(dir / "key.pem") << cert.KeyPem();
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = (dir / "echo.js").string(), certFile = (dir / "cert.pem").string(),
                          keyFile = (dir / "key.pem").string();
        const char* argv[] = {"node", script.c_str(), tls ? "tls" : "plain", certFile.c_str(), keyFile.c_str(), nullptr};
        const char* envp[] = {"NODE_PATH=/usr/share/nodejs", nullptr};
        const int rc = posix_spawn(&pid, "/usr/bin/node", &actions, nullptr, const_cast<char* const*>(argv),
                                   const_cast<char* const*>(envp));
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            pid = -1;
            close(out[0]);
            return false;
        }
        FILE* f = fdopen(out[0], "r");
        if (!f || std::fscanf(f, "%d", &port) != 1) port = 0;
        if (f) fclose(f);
        return port > 0;
    }
    ~NodePeer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

} // namespace wspeers

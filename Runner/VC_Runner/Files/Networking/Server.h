#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class kxSocket;

// A listening server in the socket table: it accepts stream clients (each
// greeted and logged in unless the server is raw; WebSocket servers first
// upgrade the connection) or reads the datagrams of its bound socket.
class kxServer
{
  public:
    explicit kxServer(bool raw);
    ~kxServer();
    kxServer(const kxServer&) = delete;
    kxServer& operator=(const kxServer&) = delete;

    // Binds and listens; 0 or a negative value.
    int Listen(int kind, int port, int maximumClients, bool hardClose);
    void SetIndex(int index);
    // Once per step: accepts, reads and delivers.
    void Process();
    void AcceptClients();
    // A client's packet (or, before its upgrade, its request bytes); messageType -1 when none.
    void OnClientData(kxSocket* client, const uint8_t* bytes, size_t size, int messageType);
    void HandleUpgrade(kxSocket* client, const uint8_t* bytes, size_t size);
    // Takes the client out of the list; false when it was not there. The
    // counting form also lowers the client count.
    bool RemoveClient(kxSocket* client);
    bool RemoveClientCounted(kxSocket* client);
    bool HasClient(const kxSocket* client) const;
    const std::vector<kxSocket*>& Clients() const { return m_clients; }

    kxSocket* listening = nullptr;
    int index = -1;
    bool raw = false;
    int kind = 0;
    int maximumClients = 1014;
    int clientCount = 0;

  private:
    // Drops a client whose login or upgrade failed: out of the list, slot destroyed.
    void DropClient(kxSocket* client);
    // A client that has gone, or is sent away: logged, out of the list, its
    // slot destroyed, and the game told when it had logged in.
    void Disconnect(kxSocket* client);
    // Sends away the newest clients holding unfinished data until what all
    // hold is within kServerHeldLimit; returns what is held then.
    size_t DropNewestHolders(size_t held);
    void Refuse(kxSocket* client);

    std::vector<kxSocket*> m_clients;
    std::vector<uint8_t> m_receive;
};

// What a server holds of all its clients' unfinished packets, frames and
// messages together: one peer may send up to the largest packet, but many
// peers each sending nearly that much must not add up without end.
constexpr size_t kServerHeldLimit = 128u * 1024u * 1024u;

// An upgrade request larger than this without its blank line is refused, so
// a peer cannot make the server hold its bytes without end.
constexpr size_t kWebSocketUpgradeLimit = 16 * 1024;
// The Sec-WebSocket-Accept value for a key.
std::string WebSocket_AcceptKey(const std::string& key);

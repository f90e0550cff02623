/*
 * Implements the script functions for sockets and servers on top of the socket table. A call reads
 * its arguments, takes the socket mutex, looks up the slot by index and passes the work to the
 * kxSocket or kxServer found there. Most functions write a failure or default result first and
 * replace it once the work is done, so an early return already carries the right value. Sends go
 * out as packets, raw bytes, WebSocket messages or datagrams, and framed UDP on a reliable socket
 * is routed through Rely_Send.
 */
#include "Files/Networking/Network_Init.h"

#include <algorithm>
#include <mutex>

#include "Files/Base/Console.h"
#include "Files/Base/RValue.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Networking/ReliableUdp.h"
#include "Files/Networking/Server.h"
#include "Files/Networking/Socket.h"
#include "Files/Networking/SocketTable.h"
#include "Host/Net.h"

// The network_ built-ins and the registrar of their run: scripts name sockets
// and servers by their index in the socket table.
namespace
{

// The bytes a buffer argument names, cut to what the buffer holds so a send
// never reads past its end; null when the buffer does not exist.
const uint8_t* BufferBytes(const RValue* args, int bufferArg, int sizeArg, size_t* size)
{
    IBuffer* b = Buffer_Get(Arg_GetRefIndex(args, bufferArg, REFTYPE_BUFFER, true));
    if (!b) return nullptr;
    // The script's size is clamped to the buffer: with 64 bytes held, a request for 100 gives 64
    // and one for -5 gives 0. When the buffer is missing the size is not written, so callers start
    // it at 0. The pointer leads into the buffer itself and is not a copy.
    const int32_t asked = Arg_GetInt32(args, sizeArg);
    *size = size_t(std::clamp(asked, 0, b->Size()));
    return b->Data();
}

// A used slot's socket, or null (a server or a free slot).
kxSocket* UsedSocket(int index)
{
    return Network_GetSocket(index);
}

// Returns the slot index, or -1. The socket is put into its slot before it is bound, so a failed
// bind can be undone by destroying the slot.
int CreateSocket(int kind, bool bind, int bindPort)
{
    if (kind == kSocketBluetooth)
    {
        Error_Raise("Error: Bluetooth not yet implemented");
        return -1;
    }
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    const int slot = Network_AllocSocketSlot();
    if (slot < 0) return -1;
    auto* s = new kxSocket(kind);
    s->index = slot;
    s->hasReceiveBuffer = true;
    Network_GetSlot(slot)->socket = s;
    if (bind)
    {
        s->CreateHandle();
        // The kind without a handle has nothing to bind and skips this step, whatever port was
        // given.
        if (kind != kSocketStreamNoHandle && s->Bind(bindPort) != 0)
        {
            Network_DestroySocket(slot);
            return -1;
        }
    }
    else if (Network_IsDatagramKind(kind))
    {
        s->CreateHandle();
    }
    return slot;
}

BUILTIN(F_NetworkCreateSocket)
{
    SetReal(result, CreateSocket(Arg_GetInt32(args, 0), false, 0));
}

BUILTIN(F_NetworkCreateSocketExt)
{
    SetReal(result, CreateSocket(Arg_GetInt32(args, 0), true, Arg_GetInt32(args, 1)));
}

// The argument checks all come before the slot is taken, so a refused call uses up no place in the
// table. The result stays -1 until the server listens.
void CreateServer(RValue& result, RValue* args, bool raw)
{
    SetReal(result, -1);
    const int kind = Arg_GetInt32(args, 0);
    const int port = Arg_GetInt32(args, 1);
    const int maximum = Arg_GetInt32(args, 2);
    // The accepted range is 1 to 1014: 1014 passes, 1015 and 0 raise an error.
    if (maximum >= 1015)
    {
        Error_Raise("Maximum number of clients for server must be less than %d on this platform", 1014);
        return;
    }
    if (maximum < 1)
    {
        Error_Raise("Maximum number of clients for server cannot be less than 1");
        return;
    }
    if (kind == kSocketBluetooth)
    {
        Error_Raise("Error: Bluetooth not yet implemented");
        return;
    }
    if (kind == kSocketWss)
    {
        Error_Raise("Error: WSS not yet implemented");
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    const int slot = Network_TryAllocSocketSlot();
    if (slot < 0)
    {
        Error_Raise("Cannot allocate anymore sockets");
        return;
    }
    auto* server = new kxServer(raw);
    Network_GetSlot(slot)->server = server;
    // The server learns its index only after listening has worked; on failure the slot is
    // destroyed again and the script gets -1.
    if (server->Listen(kind, port, maximum, false) != 0)
    {
        Network_DestroySocket(slot);
        return;
    }
    server->SetIndex(slot);
    SetReal(result, slot);
}

BUILTIN(F_NetworkCreateServer)
{
    CreateServer(result, args, false);
}
BUILTIN(F_NetworkCreateServerRaw)
{
    CreateServer(result, args, true);
}

// The connect family: the socket index checked, then the connect of the kind.
// Only the connects with the handshake insist on exactly three arguments.
int Connect(int argc, RValue* args, bool raw, bool async, bool handshake)
{
    if (!raw && argc != 3)
    {
        Error_Raise("Illegal argument count");
        return -1;
    }
    const int index = Arg_GetInt32(args, 0);
    if (index < 0)
    {
        Error_Raise("Illegal socket index");
        return -1;
    }
    const char* host = Arg_GetString(args, 1);
    const int port = Arg_GetInt32(args, 2);
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    kxSocket* s = UsedSocket(index);
    if (!s) return -1;
    // The mode is remembered on the socket, where the send functions compare it with their own
    // family and warn about a mix.
    s->raw = raw;
    // The asynchronous variants borrow the global flag for one connect and put it back below, so
    // the setting made with network_set_config survives. The plain variants do not clear it: if
    // the script turned it on, they connect asynchronously too.
    const bool wasAsync = g_network_async_connect;
    if (async) g_network_async_connect = true;
    int r;
    // Only a raw, non-async call on a socket that is not a WebSocket goes straight to TCP. Raw
    // WebSocket and raw async connects take the wrapper with the handshake argument false.
    if (raw && !async && s->kind != kSocketWs && s->kind != kSocketWss)
    {
        s->handshakeWanted = s->handshakeWanted2 = false;
        r = s->ConnectTCP(host, port);
        // A zero result with tcpConnecting set means the connection is still under way, so the
        // state moves on only when it is complete.
        if (r == 0 && !s->tcpConnecting) s->state = 2;
    }
    else
    {
        r = s->ConnectWrap(host, port, handshake);
    }
    g_network_async_connect = wasAsync;
    // An asynchronous connect answers with the socket index instead of the connect result: for
    // socket 4, a result of 0 becomes 4 and a negative one becomes -1.
    if (async) return r >= 0 ? index : -1;
    return r;
}

BUILTIN(F_NetworkConnect)
{
    SetReal(result, Connect(argc, args, false, false, true));
}
BUILTIN(F_NetworkConnectAsync)
{
    SetReal(result, Connect(argc, args, false, true, true));
}
BUILTIN(F_NetworkConnectRaw)
{
    SetReal(result, Connect(argc, args, true, false, false));
}
BUILTIN(F_NetworkConnectRawAsync)
{
    SetReal(result, Connect(argc, args, true, true, false));
}

BUILTIN(F_NetworkSendPacket)
{
    SetReal(result, -1);
    const int index = Arg_GetInt32(args, 0);
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    kxSocket* s = UsedSocket(index);
    if (!s) return;
    // Mixing the two families only produces a warning; the send still goes ahead.
    if (s->IsStream() && s->raw)
        g_pDebugConsole->Output("WARNING: network_send_packet() called on RAW socket - you appear to be "
                                "mixing raw/non-raw APIs.\n");
    size_t size = 0;
    const uint8_t* bytes = BufferBytes(args, 1, 2, &size);
    // A socket that is not ready leaves the result at -1, and the bytes are not kept for later.
    if (!bytes || !s->ReadyToSend()) return;
    if (s->kind == kSocketWs || s->kind == kSocketWss)
        SetReal(result, double(s->SendWebSocket(bytes, size, true, false)));
    else
        SetReal(result, double(s->SendPacket(bytes, size)));
}

BUILTIN(F_NetworkSendRaw)
{
    SetReal(result, -1);
    const int options = argc > 3 ? Arg_GetInt32(args, 3) : 0;
    // Bit 1 asks for binary and bit 2 for text. Both together (3) are refused here, and any higher
    // bit by the next test: 5 passes this one but fails there, because 5 & ~3 is 4.
    if ((options & 3) == 3)
    {
        Error_Raise("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
        return;
    }
    if (options & ~3)
    {
        Error_Raise("network_send_raw() - Invalid 'options' parameter");
        return;
    }
    const int index = Arg_GetInt32(args, 0);
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    kxSocket* s = UsedSocket(index);
    if (!s) return;
    if (s->IsStream() && !s->raw)
        g_pDebugConsole->Output("WARNING: network_send_raw() called on NON-RAW socket - you appear to be "
                                "mixing raw/non-raw APIs.\n");
    size_t size = 0;
    const uint8_t* bytes = BufferBytes(args, 1, 2, &size);
    if (!bytes) return;
    const bool ws = s->kind == kSocketWs || s->kind == kSocketWss;
    // Whether an option fits depends on the socket's kind, so this has to wait for the lookup. It
    // comes before the readiness test so that misuse is reported even while the socket cannot send
    // yet.
    if (!ws && (options & 1))
    {
        Error_Raise(
            "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
        return;
    }
    if (!ws && (options & 2))
    {
        Error_Raise("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
        return;
    }
    if (!s->ReadyToSend()) return;
    // Only the text bit changes the message; options 0 and 1 send the same way.
    if (ws)
        SetReal(result, double(s->SendWebSocket(bytes, size, false, (options & 2) != 0)));
    else
        SetReal(result, double(s->SendRaw(bytes, size)));
}

BUILTIN(F_NetworkSendBroadcast)
{
    SetReal(result, -1);
    size_t size = 0;
    const uint8_t* bytes = BufferBytes(args, 2, 3, &size);
    // Unlike the other sends, a missing buffer raises an error here, and it does so before the
    // socket index is looked at.
    if (!bytes)
    {
        Error_Raise("Illegal Buffer ID");
        return;
    }
    const int index = Arg_GetInt32(args, 0);
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    // A server index is accepted too and stands for its listening socket.
    kxSocket* s = Network_GetSocketOrListener(index);
    if (!s)
    {
        g_pDebugConsole->Output("network_send_broadcast - invalid socket ID specified (%d)\n", index);
        return;
    }
    if (s->IsStream())
    {
        g_pDebugConsole->Output("network_send_broadcast - can only send broadcast on UDP sockets\n");
        return;
    }
    const int r = s->Broadcast(Arg_GetInt32(args, 1), bytes, size);
    // Success reports the clamped payload size, not the value Broadcast returned; a negative
    // result is passed on as the error.
    SetReal(result, r < 0 ? r : double(size));
}

void SendUdp(RValue& result, RValue* args, bool framed)
{
    SetReal(result, -1);
    const int index = Arg_GetInt32(args, 0);
    const char* host = Arg_GetString(args, 1);
    const int port = Arg_GetInt32(args, 2);
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    kxSocket* s = Network_GetSocketOrListener(index);
    size_t size = 0;
    const uint8_t* bytes = BufferBytes(args, 3, 4, &size);
    if (!s || !bytes) return;
    // Reliable delivery needs a framed send and a slot that holds a socket of its own. A server's
    // listening socket and network_send_udp_raw go straight to SendTo.
    if (framed && s->reliable && Network_GetSocket(index))
    {
        // Rely_Send locks the same mutex again on this thread, which works only because the mutex
        // is recursive.
        SetReal(result, double(Rely_Send(index, host, port, bytes, size)));
        return;
    }
    SetReal(result, double(s->SendTo(host, port, bytes, size, framed)));
}

BUILTIN(F_NetworkSendUdp)
{
    SendUdp(result, args, true);
}
BUILTIN(F_NetworkSendUdpRaw)
{
    SendUdp(result, args, false);
}

BUILTIN(F_NetworkResolve)
{
    Host::Net::Address a;
    std::string text;
    // A failed lookup leaves the text empty, so the script receives an empty string rather than an
    // error. The socket mutex is not taken, so a slow lookup does not hold up other socket work.
    if (Host::Net::Resolve(Arg_GetString(args, 0), 0, &a)) Host::Net::AddressToText(a, &text);
    // The old value is released before the new string overwrites it.
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, text.c_str());
    result.flags = 0;
}

BUILTIN(F_NetworkDestroy)
{
    // The result is 0 whether or not the index named anything.
    SetReal(result, 0);
    Network_DestroySocket(Arg_GetInt32(args, 0));
}

BUILTIN(F_NetworkSetTimeout)
{
    SetReal(result, 0);
    const int index = Arg_GetInt32(args, 0);
    const int readMs = Arg_GetInt32(args, 1);
    const int writeMs = Arg_GetInt32(args, 2);
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    // An index without a socket or listener leaves the result at 0; otherwise the script gets what
    // SetTimeouts returned.
    if (kxSocket* s = Network_GetSocketOrListener(index)) SetReal(result, s->SetTimeouts(readMs, writeMs));
}

BUILTIN(F_NetworkSetConfig)
{
    SetReal(result, 0);
    // A call without arguments becomes option -1 and ends in the unknown-parameter error.
    const int option = argc > 0 ? Arg_GetInt32(args, 0) : -1;
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    // Options that name a socket ignore an index outside the table or a free slot.
    const int index = (option >= 2 && option <= 7 && argc > 1) ? Arg_GetInt32(args, 1) : -1;
    SocketTableEntry* slot = Network_GetSlot(index);
    const bool used = slot && slot->inUse;
    switch (option)
    {
    case 0:
        // Without a value the current timeout stays as it is.
        g_network_connect_timeout = argc > 1 ? Arg_GetInt32(args, 1) : g_network_connect_timeout;
        return;
    case 1:
        // Without a value asynchronous connecting is switched off, unlike the timeout above, which
        // is kept.
        g_network_async_connect = argc > 1 && Arg_GetBool(args, 1);
        return;
    case 2:
    case 3:
        if (!used) return;
        if (slot->server)
        {
            Error_Raise(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                    : "unable to disable reliable UDP on a server it must be a socket");
            return;
        }
        // Option 2 turns reliable delivery on and 3 turns it off. The flag affects later sends;
        // datagrams already queued for resending are not removed.
        if (slot->socket) slot->socket->reliable = option == 2;
        return;
    case 4:
        if (kxSocket* s = used ? Network_GetSocketOrListener(index) : nullptr)
        {
            s->hardClose = true;
            // This is the only option that returns the outcome of its call; the other known
            // options leave 0.
            SetReal(result, s->SetLinger());
        }
        return;
    case 5:
        if (!used) return;
        if (slot->server)
        {
            Error_Raise("unable to set WS Protocol on a server it must be a socket");
            return;
        }
        // Leaving out the third argument clears the protocol.
        if (slot->socket) slot->socket->wsProtocol = argc > 2 ? Arg_GetString(args, 2) : "";
        return;
    case 6:
    case 7:
        // Option 6 switches multicast on and 7 off. Unlike options 2, 3 and 5, a server is
        // accepted and its listening socket is changed.
        if (kxSocket* s = used ? Network_GetSocketOrListener(index) : nullptr)
            s->EnableMulticast(option == 6);
        return;
    default:
        SetReal(result, -1);
        Error_Raise("network_set_config : unknown parameter");
        return;
    }
}

// The -1 goes with a handler that looks at argc itself, since its options take different numbers
// of arguments.
const BuiltinFunctionEntry kBuiltins[] = {
    {"network_create_socket", F_NetworkCreateSocket, 1},
    {"network_create_socket_ext", F_NetworkCreateSocketExt, 2},
    {"network_create_server", F_NetworkCreateServer, 3},
    {"network_create_server_raw", F_NetworkCreateServerRaw, 3},
    {"network_connect", F_NetworkConnect, 3},
    {"network_connect_raw", F_NetworkConnectRaw, 3},
    {"network_connect_async", F_NetworkConnectAsync, 3},
    {"network_connect_raw_async", F_NetworkConnectRawAsync, 3},
    {"network_send_packet", F_NetworkSendPacket, 3},
    {"network_send_raw", F_NetworkSendRaw, 3},
    {"network_send_broadcast", F_NetworkSendBroadcast, 4},
    {"network_send_udp", F_NetworkSendUdp, 5},
    {"network_send_udp_raw", F_NetworkSendUdpRaw, 5},
    {"network_resolve", F_NetworkResolve, 1},
    {"network_destroy", F_NetworkDestroy, 1},
    {"network_set_timeout", F_NetworkSetTimeout, 3},
    {"network_set_config", F_NetworkSetConfig, -1},
};
} // namespace

void Network_RegisterBuiltins()
{
    // The table is cleared before the functions that use it are registered.
    Network_ClearTable();
    Function_AddTable(kBuiltins);
}

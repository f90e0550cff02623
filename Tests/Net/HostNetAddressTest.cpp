#include "Host/Net.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include <gtest/gtest.h>

// Address texts and name resolution of the socket layer.
namespace
{
namespace HN = Host::Net;

HN::Address V6(const char* text, uint32_t scope)
{
    HN::Address a;
    auto* s = reinterpret_cast<sockaddr_in6*>(a.raw);
    s->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &s->sin6_addr);
    s->sin6_scope_id = scope;
    return a;
}

TEST(HostNetAddress, TextOfEachFamily)
{
    struct Case
    {
        const char* address;
        uint32_t scope;
        const char* text;
    };
    const Case cases[] = {
        {"::ffff:192.168.1.20", 0, "192.168.1.20"}, // mapped IPv4 reads as IPv4
        {"::1", 0, "::1"},
        {"2001:db8::5", 7, "2001:db8::5"}, // the scope only shows on link-local addresses
        {"fe80::1", 3, "fe80::1%3"},
    };
    for (const Case& c : cases)
    {
        std::string text;
        EXPECT_TRUE(HN::AddressToText(V6(c.address, c.scope), &text)) << c.address;
        EXPECT_EQ(text, c.text);
    }
    HN::Address v4;
    auto* s4 = reinterpret_cast<sockaddr_in*>(v4.raw);
    s4->sin_family = AF_INET;
    s4->sin_addr.s_addr = htonl(0x0A000001);
    std::string text;
    EXPECT_TRUE(HN::AddressToText(v4, &text));
    EXPECT_EQ(text, "10.0.0.1");
    EXPECT_FALSE(HN::AddressToText(HN::Address{}, &text));
    EXPECT_EQ(text, "");
}

TEST(HostNetAddress, ResolvePrefersIPv4AndKeepsThePort)
{
    HN::Address a;
    ASSERT_TRUE(HN::Resolve("localhost", 4242, &a));
    std::string text;
    HN::AddressToText(a, &text);
    EXPECT_EQ(text, "127.0.0.1");
    EXPECT_EQ(HN::AddressPort(a), 4242);
    ASSERT_TRUE(HN::Resolve("::1", 80, &a));
    HN::AddressToText(a, &text);
    EXPECT_EQ(text, "::1");
    int gai = 0;
    EXPECT_FALSE(HN::Resolve("no-such-host.invalid", 80, &a, &gai));
    EXPECT_NE(gai, 0);
    HN::AddressToText(HN::BroadcastAddress(9), &text);
    EXPECT_EQ(text, "255.255.255.255");
}
} // namespace

// The exact bytes of every request form, as a loopback peer receives them.
#include <gtest/gtest.h>

#include "ScriptedPeer.h"
#include "http/KRZPAPComm.h"
#include "http/KRZPFormParams.h"
#include "http/KRZPMultipartParams.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string HEAD = "Host: 127.0.0.1\r\nReferer: http://127.0.0.1/\r\n";

// Runs one request/reply exchange and returns the bytes the peer received.
std::string exchange(KRZPAPComm& comm, const std::function<void(KRZPAPComm&)>& write) {
    ScriptedPeer peer(ScriptedPeer::Script().awaitRequest().write(
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    comm.openConnection(peer.port(), false);
    write(comm);
    comm.readResponseSynchronous();
    EXPECT_EQ(comm.getResponseBody(), "ok");
    return peer.received(0);
}

std::string exchange(const std::function<void(KRZPAPComm&)>& write) {
    KRZPAPComm comm(std::string("127.0.0.1"));
    return exchange(comm, write);
}

TEST(KRZPAPCommRequest, GetWithoutCookieOrCredentials) {
    EXPECT_EQ(exchange([](KRZPAPComm& c) { c.writeGetRequest("/"); }),
              "GET / HTTP/1.1\r\nConnection: Close\r\n" + HEAD + "\r\n");
    // The url goes into the request line unchanged.
    EXPECT_EQ(exchange([](KRZPAPComm& c) { c.writeGetRequest("/a b?x=%41"); }),
              "GET /a b?x=%41 HTTP/1.1\r\nConnection: Close\r\n" + HEAD + "\r\n");
}

TEST(KRZPAPCommRequest, BasicAuthorizationEncoding) {
    struct Case {
        std::string user, password, line;
    };
    const Case cases[] = {
        {"admin", "", "Authorization: Basic YWRtaW46\r\n"},  // six bytes: no padding
        {"a", "", "Authorization: Basic YTo=\r\n"},          // two bytes: one '='
        {"ab", "", "Authorization: Basic YWI6\r\n"},
        {"", "pw", "Authorization: Basic OnB3\r\n"},  // password alone still sends the line
        {"Aladdin", "open sesame", "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
        {"\xff\xfe", "", "Authorization: Basic //46\r\n"},  // high bytes, last alphabet letters
        {"", "", ""},                                       // no credentials, no line
    };
    for (const Case& c : cases) {
        KRZPAPComm comm(std::string("127.0.0.1"));
        comm.setAuthInfo(c.user, c.password);
        EXPECT_EQ(comm.getUsername(), c.user);
        EXPECT_EQ(comm.getPassword(), c.password);
        EXPECT_EQ(exchange(comm, [](KRZPAPComm& k) { k.writeGetRequest("/"); }),
                  "GET / HTTP/1.1\r\nConnection: Close\r\n" + HEAD + c.line + "\r\n")
            << "user '" << c.user << "' password '" << c.password << "'";
    }
}

TEST(KRZPAPCommRequest, CookieLine) {
    // Only the entry named "Cookie" is sent; any other entry alone gives an empty value.
    KRZPAPComm other(std::string("127.0.0.1"));
    other.setCookie("sid", "42");
    EXPECT_EQ(exchange(other, [](KRZPAPComm& c) { c.writeGetRequest("/"); }),
              "GET / HTTP/1.1\r\nConnection: Close\r\n" + HEAD + "Cookie: \r\n\r\n");

    KRZPAPComm named(std::string("127.0.0.1"));
    named.setCookie("Cookie", "old");
    named.setCookie("Cookie", "a=1; b=2");  // replaces
    named.setAuthInfo("u", "p");
    EXPECT_EQ(exchange(named, [](KRZPAPComm& c) { c.writeGetRequest("/"); }),
              "GET / HTTP/1.1\r\nConnection: Close\r\n" + HEAD +
                  "Cookie: a=1; b=2\r\nAuthorization: Basic dTpw\r\n\r\n");
}

// A connection built from a host name resolves it; copies and assigned objects carry every
// setting into the requests they write.
TEST(KRZPAPCommRequest, HostNameAndCopiesCarryTheSettings) {
    KRZPAPComm original(std::string("localhost"));
    EXPECT_EQ(original.getAddr().s_addr, inet_addr("127.0.0.1"));
    original.setAuthInfo("u", "p");
    original.setCookie("Cookie", "sid=7");
    original.setSpacePlus(false);
    original.setTimeout(4);
    KRZPAPComm copied(original);
    KRZPAPComm assigned;
    assigned = original;
    for (KRZPAPComm* comm : {&original, &copied, &assigned}) {
        EXPECT_EQ(comm->getUsername(), "u");
        EXPECT_EQ(comm->getPassword(), "p");
        EXPECT_FALSE(comm->getSpacePlus());
        EXPECT_EQ(comm->getTimeout(), 4);
        EXPECT_EQ(
            exchange(*comm,
                     [](KRZPAPComm& c) {
                         c.writeGetRequest("/", std::map<std::string, std::string>{{"a", "b c"}});
                     }),
            "GET /?a=b%20c HTTP/1.1\r\nConnection: Close\r\n" + HEAD +
                "Cookie: sid=7\r\nAuthorization: Basic dTpw\r\n\r\n");
    }
}

TEST(KRZPAPCommRequest, GetWithParameters) {
    KRZPFormParams params;
    params.addParam("user", "a b");
    params.addParam("pass", "x&y");
    auto get = [](const std::string& url) {
        return "GET " + url + " HTTP/1.1\r\nConnection: Close\r\n" + HEAD + "\r\n";
    };
    EXPECT_EQ(exchange([&](KRZPAPComm& c) { c.writeGetRequest("/s", params); }),
              get("/s?user=a+b&pass=x%26y"));
    EXPECT_EQ(exchange([](KRZPAPComm& c) { c.writeGetRequest("/s", KRZPFormParams()); }),
              get("/s"));

    std::map<std::string, std::string> map{{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(exchange([&](KRZPAPComm& c) { c.writeGetRequest("/m", map); }), get("/m?a=1&b=2"));
    EXPECT_EQ(exchange([&](KRZPAPComm& c) {
                  c.writeGetRequest("/o", map, {"b", "z"});
              }),
              get("/o?b=2&z="));
    // A non-empty map with an empty order gives a bare '?'; an empty map gives the url alone.
    EXPECT_EQ(exchange([&](KRZPAPComm& c) { c.writeGetRequest("/o", map, {}); }), get("/o?"));
    EXPECT_EQ(exchange([](KRZPAPComm& c) {
                  c.writeGetRequest("/e", std::map<std::string, std::string>(), {"a"});
              }),
              get("/e"));
    EXPECT_EQ(exchange([](KRZPAPComm& c) {
                  c.writeGetRequest("/e", std::map<std::string, std::string>());
              }),
              get("/e"));
}

TEST(KRZPAPCommRequest, FormPost) {
    auto post = [](const std::string& extra, const std::string& body) {
        return "POST /set HTTP/1.1\r\nConnection: Close\r\n" + HEAD +
               "Content-Type: application/x-www-form-urlencoded\r\n" + extra +
               "Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    EXPECT_EQ(exchange([](KRZPAPComm& c) { c.writePostRequest("/set", std::string()); }),
              post("", ""));

    KRZPFormParams params;
    params.addParam("user", "a b");
    params.addParam("pass", "x&y");
    EXPECT_EQ(exchange([&](KRZPAPComm& c) { c.writePostRequest("/set", params); }),
              post("", "user=a+b&pass=x%26y"));

    KRZPAPComm noPlus(std::string("127.0.0.1"));
    noPlus.setSpacePlus(false);
    EXPECT_FALSE(noPlus.getSpacePlus());
    EXPECT_EQ(noPlus.formText(params), "user=a%20b&pass=x%26y");
    EXPECT_EQ(exchange(noPlus, [&](KRZPAPComm& c) { c.writePostRequest("/set", params); }),
              post("", "user=a%20b&pass=x%26y"));

    KRZPAPComm both(std::string("127.0.0.1"));
    both.setCookie("Cookie", "s=1");
    both.setAuthInfo("admin", "");
    std::map<std::string, std::string> map{{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(exchange(both, [&](KRZPAPComm& c) { c.writePostRequest("/set", map); }),
              post("Cookie: s=1\r\nAuthorization: Basic YWRtaW46\r\n", "a=1&b=2"));
    EXPECT_EQ(exchange([&](KRZPAPComm& c) { c.writePostRequest("/set", map, {"b"}); }),
              post("", "b=2"));
    EXPECT_EQ(exchange([](KRZPAPComm& c) { c.writePostRequest("/set", KRZPFormParams()); }),
              post("", ""));
}

TEST(KRZPAPCommRequest, MultipartPost) {
    auto post = [](const std::string& extra, const std::string& boundary, const std::string& body) {
        return "POST /up HTTP/1.1\r\nConnection: Close\r\n" + HEAD +
               "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n" + extra +
               "Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string onePart =
        "--KRZB1F1F--\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
        "--KRZB1F1F--\r\n\r\n";

    KRZPFormParams params;
    params.addParam("a", "1");
    EXPECT_EQ(exchange([&](KRZPAPComm& c) { c.writeMultipartPostRequest("/up", params); }),
              post("", "KRZB1F1F--", onePart));
    std::map<std::string, std::string> map{{"a", "1"}};
    EXPECT_EQ(exchange([&](KRZPAPComm& c) { c.writeMultipartPostRequest("/up", map); }),
              post("", "KRZB1F1F--", onePart));

    KRZPMultipartParams file("bnd");
    file.addParam("f", "data", "x.cfg", "text/plain");
    KRZPAPComm auth(std::string("127.0.0.1"));
    auth.setAuthInfo("a", "");
    auth.setCookie("Cookie", "k=v");
    EXPECT_EQ(exchange(auth, [&](KRZPAPComm& c) { c.writeMultipartPostRequest("/up", file); }),
              post("Cookie: k=v\r\nAuthorization: Basic YTo=\r\n", "bnd", file.asString()));
}

// What a recorder hears: each exchange once, with its own request and no earlier one (the same
// connection object reopened), the reply in the connection, and a reply cut short as such.
TEST(KRZPAPCommRequest, ExchangeObserverHearsEachExchangeOnce) {
    struct Heard {
        std::string sent;
        std::string body;
        bool cutShort;
    };
    std::vector<Heard> heard;
    KRZPAPComm::setExchangeObserver([&](const KRZPAPComm& c, const std::string& sent, bool cut) {
        heard.push_back({sent, c.getResponseBody(), cut});
    });
    struct Row {
        const char* path;
        const char* reply;
        bool cutShort;
    };
    const Row rows[] = {
        {"/first", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1", false},
        {"/second", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2", false},
        {"/cut", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n3", true},
    };
    KRZPAPComm comm(std::string("127.0.0.1"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        ScriptedPeer peer(ScriptedPeer::Script().awaitRequest().write(row.reply).close());
        comm.openConnection(peer.port(), false);
        comm.writeGetRequest(row.path);
        try {
            comm.readResponseSynchronous();
        } catch (const KRZPAPCException& e) {
            EXPECT_TRUE(row.cutShort) << e.getAPCErrorCode();
        }
        ASSERT_FALSE(heard.empty());
        const Heard& last = heard.back();
        EXPECT_EQ(0u, last.sent.find(std::string("GET ") + row.path + " HTTP/1."));
        EXPECT_EQ(last.sent.find("GET "), last.sent.rfind("GET "));
        EXPECT_EQ(peer.received(0), last.sent);
        EXPECT_EQ(std::string(row.reply).substr(std::string(row.reply).size() - 1), last.body);
        EXPECT_EQ(row.cutShort, last.cutShort);
    }
    EXPECT_EQ(3u, heard.size());
    KRZPAPComm::setExchangeObserver(nullptr);
    ScriptedPeer after(ScriptedPeer::Script().awaitRequest().write(rows[0].reply));
    comm.openConnection(after.port(), false);
    comm.writeGetRequest("/unheard");
    comm.readResponseSynchronous();
    EXPECT_EQ(3u, heard.size());
}

}  // namespace

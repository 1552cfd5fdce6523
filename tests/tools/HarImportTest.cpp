// The HAR reader: small hand-written HAR files, each with a pitfall real ones have, and what the
// recording and the report must then hold.
#include "app/HarImport.h"
#include "app/KRZPApp.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

const char kDevice[] = "http://192.168.77.20";

json entry(const std::string& method, const std::string& url, json response,
           json headers = json::array(), json post = nullptr) {
    json request{{"method", method}, {"url", url}, {"headers", headers}};
    if (!post.is_null())
        request["postData"] = post;
    return json{
        {"startedDateTime", "2026-12-07T10:00:00Z"}, {"request", request}, {"response", response}};
}

json reply(int status, const std::string& text, json headers = json::array(),
           const std::string& encoding = "") {
    json content{{"size", text.size()}, {"mimeType", "text/html"}, {"text", text}};
    if (!encoding.empty())
        content["encoding"] = encoding;
    return json{
        {"status", status}, {"statusText", "OK"}, {"headers", headers}, {"content", content}};
}

json form(const std::string& text) {
    return json{{"mimeType", "application/x-www-form-urlencoded"}, {"text", text}};
}

json header(const std::string& name, const std::string& value) {
    return json{{"name", name}, {"value", value}};
}

std::string har(const std::vector<json>& entries) {
    return json{{"log", {{"version", "1.2"}, {"entries", entries}}}}.dump();
}

struct Case {
    const char* name;
    std::string har;
    size_t exchanges;
    std::vector<std::string> present;  // in the recording's text
    std::vector<std::string> absent;   // secrets that must be gone from it
    std::vector<std::string> notes;    // each in some note
    std::vector<std::string> otherHosts;
    const char* login;
    bool sanitized;
};

std::vector<Case> cases() {
    const std::string d = kDevice;
    json cookie = json::array({header("Cookie", "sid=c00kie-value-1")});
    return {
        {"base64 body decoded",
         har({entry("GET", d + "/", reply(200, "PGgxPlJvdXRlcjwvaDE+", json::array(), "base64"))}),
         1,
         {"<h1>Router</h1>"},
         {},
         {},
         {},
         "none",
         true},
        {"missing body reported, redirect without body not",
         har({entry("GET", d + "/", json{{"status", 302}, {"headers", json::array()}}),
              entry("GET", d + "/status.htm",
                    json{{"status", 200}, {"content", {{"size", 900}}}})}),
         2,
         {},
         {},
         {"entry 2: its reply's body is missing"},
         {},
         "none",
         true},
        {"other hosts left out and listed once, device kept in order",
         har({entry("GET", "https://cdn.example.net/a.css", reply(200, "a{}")),
              entry("GET", d + "/one", reply(200, "1")),
              entry("GET", "https://cdn.example.net/b.css", reply(200, "b{}")),
              entry("GET", d + "/two?x=1#frag", reply(200, "2")),
              entry("GET", d + "/three", reply(200, "3"))}),
         3,
         {"\"/one\"", "\"/two?x=1\""},
         {"cdn.example.net/a.css"},
         {},
         {"cdn.example.net"},
         "none",
         true},
        {"form login, key posted, cookies rebuilt from Set-Cookie",
         har({entry("POST", d + "/login.cgi",
                    reply(302, "", json::array({header("Set-Cookie", "sid=s3ss10n-id; Path=/")})),
                    json::array({header("Referer", d + "/index.htm")}),
                    form("user=admin&pass=Wr%C3%B6ng+pw%21")),
              entry("POST", d + "/apply.cgi", reply(200, "saved"), json::array(),
                    form("ssid=Home&wl_wpa_psk=n3w-key-123"))}),
         2,
         {"\"PW-0001\"", "sid=COOKIE-0001", "KEY-0001", "/index.htm"},
         {"Wr\u00f6ng pw!", "s3ss10n-id", "n3w-key-123"},
         {"entry 2: its Cookie header is missing: rebuilt"},
         {},
         "form",
         false},
        {"sanitized: no cookie anywhere",
         har({entry("POST", d + "/login.cgi", reply(200, "ok"), json::array(),
                    form("username=admin&password=abcd1234")),
              entry("GET", d + "/wifi.htm", reply(200, "w")),
              entry("POST", d + "/apply.cgi", reply(200, "ok"), json::array(), form("ssid=Home"))}),
         3,
         {"PW-0001"},
         {"abcd1234"},
         {"entries 2, 3: sent after the login, but the HAR holds no cookie"},
         {},
         "form",
         true},
        {"JSON login: password among positional parameters, token in the answer and the URL",
         har({entry("POST", d + "/rpc",
                    json{{"status", 200},
                         {"content",
                          {{"size", 40}, {"text", R"({"result":{"token":"t0k3n-abc"}})"}}}},
                    json::array(),
                    json{{"mimeType", "application/json"},
                         {"text", R"({"method":"login","params":["root","pa55-word"]})"}}),
              entry("GET", d + "/cgi-bin/;stok=t0k3n-abc/admin?csrf_token=zz-99-yy",
                    reply(200, "<p>admin</p>"))}),
         2,
         {"\"body\"", "SECRET-0001", "stok=SECRET-0001/admin", "csrf_token=SECRET-0002"},
         {"pa55-word", "t0k3n-abc", "zz-99-yy"},
         {"entry 2: sent after the login"},
         {},
         "none",
         true},
        {"Basic authorization: the header and the password inside it",
         har({entry("GET", d + "/", reply(200, "hi"),
                    json::array({header("Authorization", "Basic YWRtaW46b3BlbnNlc2FtZQ==")}))}),
         1,
         {"AUTH-0001", "\"basic\"", "\"password\": \"PW-0001\"", "\"user\": \"admin\""},
         {"YWRtaW46b3BlbnNlc2FtZQ==", "opensesame"},
         {},
         {},
         "basic",
         false},
        {"an entry without a response, and a login field named login",
         har({entry("POST", d + "/cgi", reply(200, "ok"), json::array(),
                    form("login=root&pwd=s3cr3t-pw&remember=forever")),
              json{{"request", {{"method", "GET"}, {"url", d + "/gone"}}}},
              entry("GET", d + "/after?sid=ab&x=1", reply(200, "ok"),
                    json::array({header("Authorization", "Bearer b34r3r-t0k3n")}))}),
         3,
         {"\"userField\": \"login\"", "Bearer SECRET-0001"},
         {"s3cr3t-pw", "b34r3r-t0k3n"},
         {"entry 2: it has no response"},
         {},
         "form",
         false},
        {"multipart post: its fields as sent",
         har({entry("POST", d + "/upload", reply(200, "ok"), json::array(),
                    json{{"mimeType", "multipart/form-data; boundary=x"},
                         {"params", json::array({header("wl_key", "mult1part-key")})}})}),
         1,
         {"\"multipart\": true", "KEY-0001"},
         {"mult1part-key"},
         {},
         {},
         "none",
         true},
        {"credentials in the address name the same device, not another host",
         har({entry("GET", "http://admin:s3cr3t-url@192.168.77.20/", reply(200, "a")),
              entry("GET", d + "/b", reply(200, "b"))}),
         2,
         {},
         {},
         {},
         {},
         "none",
         true},
        {"multipart post as Chromium saves it: the raw body, no params; a file part left out",
         har({entry("POST", d + "/wireless.cgi", reply(200, "ok"), json::array(),
                    json{{"mimeType", "multipart/form-data; boundary=\"--B0und\""},
                         {"text",
                          "----B0und\r\nContent-Disposition: form-data; name=\"ssid\"\r\n\r\n"
                          "Two\r\nLines\r\n----B0und\r\nContent-Disposition: form-data; "
                          "name=\"up\"; filename=\"f.bin\"\r\n\r\nfile-data\r\n----B0und\r\n"
                          "Content-Disposition: form-data; name=\"wpakey\"\r\n\r\nr4w-part-key"
                          "\r\n----B0und--\r\n"},
                         {"params", json::array()}})}),
         1,
         {"\"multipart\": true", "KEY-0001", "Two\\r\\nLines"},
         {"r4w-part-key", "file-data"},
         {},
         {},
         "none",
         true},
        {"a query right after the host: the path is /",
         har({entry("GET", d + "?page=status", reply(200, "ok"))}),
         1,
         {"\"target\": \"/?page=status\""},
         {},
         {},
         {},
         "none",
         true},
        {"request cookies listed apart from the headers",
         har({entry("GET", d + "/", reply(200, "hi"), cookie)}),
         1,
         {"COOKIE-0001"},
         {"c00kie-value-1"},
         {},
         {},
         "none",
         false},
    };
}

TEST(HarImportTest, TableOfSmallHars) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        krzpap::HarImport imported = krzpap::importHar(c.har, "", "", false);
        std::string text = imported.recording.toText();
        // What the recorder writes must read back as a recording.
        EXPECT_NO_THROW(krzlab::Recording::fromText(text));
        EXPECT_EQ(imported.recording.exchanges.size(), c.exchanges);
        EXPECT_EQ(imported.otherHosts, c.otherHosts);
        EXPECT_EQ(imported.recording.login.kind, c.login);
        EXPECT_EQ(imported.sanitized, c.sanitized);
        for (const std::string& s : c.present)
            EXPECT_NE(text.find(s), std::string::npos) << s;
        for (const std::string& s : c.absent)
            EXPECT_EQ(text.find(s), std::string::npos) << s;
        std::vector<std::string> notes = krzpap::groupedNotes(imported.notes);
        for (const std::string& s : c.notes) {
            bool found = false;
            for (const std::string& n : notes)
                found = found || n.find(s) != std::string::npos;
            EXPECT_TRUE(found) << s << " in " << json(notes).dump();
        }
        if (c.notes.empty()) {
            EXPECT_EQ(notes, std::vector<std::string>()) << c.name;
        }
    }
}

// A page that leaves as soon as its login answers loses that answer's body: a token that later
// requests carry, and no kept reply handed out, is put back into it under the name it was carried
// by, so that playback hands it out again.
TEST(HarImportTest, LostAnswerRebuiltFromTheTokenLaterRequestsCarry) {
    const std::string d = kDevice;
    json jsonType = json::array({header("Content-Type", "application/json")});
    // As Chromium saves them: the size the answer had, no text.
    json lost = reply(200, "", jsonType);
    lost["content"] = {{"size", 54}, {"mimeType", "application/json"}};
    json lostHtml = reply(200, "");
    lostHtml["content"] = {{"size", 54}, {"mimeType", "text/html"}};
    json lostWithCookie = lost;
    lostWithCookie["headers"].push_back(header("Set-Cookie", "sid=t0k3n-carried-1; Path=/"));
    const json login =
        json{{"mimeType", "application/json"}, {"text", "{\"pass\":\"pw-typed-1\"}"}};
    auto carriedIn = [&](const std::string& url, json headers) {
        return entry("GET", d + url, reply(200, "{}", jsonType), headers);
    };
    const json token = json::array({header("X-Auth-Token", "t0k3n-carried-1")});
    const struct {
        const char* name;
        std::vector<json> entries;
        std::string body;  // the login's answer as played back; "" when not rebuilt
        size_t login = 0;  // its exchange
    } cases[] = {
        {"in a header: its last word",
         {entry("POST", d + "/api/login", lost, jsonType, login), carriedIn("/a", token)},
         R"({"token":"SECRET-0001"})"},
        {"as a bearer token, a page later",
         {entry("POST", d + "/api/login", lost, jsonType, login),
          entry("GET", d + "/page", reply(200, "<p>")),
          carriedIn("/a", json::array({header("Authorization", "Bearer t0k3n-carried-1")}))},
         R"({"token":"SECRET-0001"})"},
        {"in the query and the path, two tokens",
         {entry("POST", d + "/api/login", lost, jsonType, login),
          carriedIn("/a?sid=t0k3n-carried-1", json::array()),
          carriedIn("/;stok=t0k3n-carried-2/b", json::array())},
         R"({"sid":"SECRET-0001","stok":"SECRET-0002"})"},
        {"handed out by a reply kept",
         {entry("GET", d + "/", reply(200, "var t = 't0k3n-carried-1';")),
          entry("POST", d + "/api/login", lost, jsonType, login), carriedIn("/a", token)},
         "",
         1},
        {"set as a cookie by the lost answer",
         {entry("POST", d + "/api/login", lostWithCookie, jsonType, login), carriedIn("/a", token)},
         ""},
        {"a lost page, no JSON answer",
         {entry("POST", d + "/login", lostHtml, json::array(), form("pass=pw-typed-1")),
          carriedIn("/a", token)},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        krzpap::HarImport imported = krzpap::importHar(har(c.entries), "", "pw-typed-1", false);
        const std::string text = imported.recording.toText();
        EXPECT_EQ(text.find("t0k3n-carried"), std::string::npos) << text;
        const krzlab::Exchange answer = krzlab::Recording::fromText(text).exchanges.at(c.login);
        std::string notes = json(krzpap::groupedNotes(imported.notes)).dump();
        EXPECT_EQ(answer.reply.body, c.body);
        EXPECT_EQ(answer.reply.rebuilt, !c.body.empty());
        // Either the rebuilt answer is named, or the one left empty: never both.
        EXPECT_EQ(notes.find("playback answers it empty") == std::string::npos, !c.body.empty())
            << notes;
        EXPECT_EQ(notes.find("that no other reply handed out") == std::string::npos, c.body.empty())
            << notes;
    }
}

TEST(HarImportTest, LoginAndRepliesAsTheBrowserSawThem) {
    json setOnly = reply(200, "hi");
    setOnly["cookies"] = json::array({{{"name", "sess"}, {"value", "from-cookies-list"}}});
    json odd = reply(999, "x");
    odd["statusText"] = "Odd";
    std::string text =
        har({entry("POST", std::string(kDevice) + "/login", reply(200, "ok"), json::array(),
                   form("login_name=root&login_pwd=p4ssw0rd&remember=1")),
             entry("GET", std::string(kDevice) + "/a", setOnly),
             entry("GET", std::string(kDevice) + "/b", odd),
             entry("GET", std::string(kDevice) + "/c", reply(1000, "y"))});
    krzpap::HarImport imported = krzpap::importHar(text, "", "", false);
    const krzlab::RecordedLogin& login = imported.recording.login;
    EXPECT_EQ(login.kind, "form");
    EXPECT_EQ(login.path, "/login");
    EXPECT_EQ(login.page, "/login");
    EXPECT_EQ(login.userField, "login_name");
    EXPECT_EQ(login.user, "root");
    EXPECT_EQ(login.passwordField, "login_pwd");
    EXPECT_EQ(login.password, "PW-0001");
    EXPECT_EQ(imported.recording.source, "har");
    EXPECT_FALSE(imported.sanitized);  // the device set a cookie, even if nothing sent it back
    const auto& ex = imported.recording.exchanges;
    ASSERT_EQ(ex.size(), 4u);
    const std::string* set = krzlab::headerOf(ex[1].reply.headers, "Set-Cookie");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(*set, "sess=COOKIE-0001; Path=/");
    EXPECT_EQ(ex[2].reply.status, 999);
    EXPECT_EQ(ex[2].reply.reason, "Odd");
    EXPECT_EQ(ex[3].reply.status, 0);
}

TEST(HarImportTest, DeviceIsTheFirstOfEqualsUnlessNamed) {
    std::string text = har({entry("GET", "http://10.0.0.1/", reply(200, "a")),
                            entry("GET", "http://10.0.0.2/", reply(200, "b"))});
    EXPECT_EQ(krzpap::importHar(text, "", "", false).host, "10.0.0.1");
    EXPECT_EQ(krzpap::importHar(text, "10.0.0.2", "", false).host, "10.0.0.2");
}

TEST(HarImportTest, DeviceNamedKeepsSecretsAndPasswordGiven) {
    std::string text = har({entry("GET", "http://10.0.0.9:8080/a?x=given-pw1", reply(200, "a")),
                            entry("GET", "http://192.168.77.20/b", reply(200, "b")),
                            entry("GET", "http://192.168.77.20/c", reply(200, "c"))});
    krzpap::HarImport named = krzpap::importHar(text, "10.0.0.9", "given-pw1", false);
    EXPECT_EQ(named.host, "10.0.0.9:8080");
    EXPECT_EQ(named.recording.address, "10.0.0.9");
    ASSERT_EQ(named.recording.exchanges.size(), 1u);
    EXPECT_EQ(named.recording.exchanges[0].request.target, "/a?x=PW-0001");
    krzpap::HarImport most = krzpap::importHar(text, "", "given-pw1", true);
    EXPECT_EQ(most.host, "192.168.77.20");
    EXPECT_TRUE(most.recording.secretsKept);
    EXPECT_THROW(krzpap::importHar(text, "10.9.9.9", "", false), std::invalid_argument);
}

TEST(HarImportTest, BoundsAndWhatIsNoHar) {
    krzpap::HarLimits limits;
    limits.entries = 2;
    limits.body = 4;
    std::string text = har({entry("GET", "http://h/1", reply(200, "123456")),
                            entry("GET", "http://h/2", reply(200, "1")),
                            entry("GET", "http://h/3", reply(200, "1"))});
    krzpap::HarImport cut = krzpap::importHar(text, "", "", false, limits);
    EXPECT_EQ(cut.recording.exchanges.size(), 2u);
    EXPECT_FALSE(cut.recording.complete);
    EXPECT_EQ(cut.recording.exchanges[0].reply.body, "1234");
    EXPECT_TRUE(cut.recording.exchanges[0].reply.cutShort);
    limits.entries = 3;
    limits.body = 6;
    krzpap::HarImport whole = krzpap::importHar(text, "", "", false, limits);
    EXPECT_TRUE(whole.recording.complete);
    EXPECT_FALSE(whole.recording.exchanges[0].reply.cutShort);
    EXPECT_EQ(whole.recording.exchanges[0].reply.body, "123456");
    limits.bytes = text.size();
    EXPECT_NO_THROW(krzpap::importHar(text, "", "", false, limits));
    limits.bytes = text.size() - 1;
    EXPECT_THROW(krzpap::importHar(text, "", "", false, limits), std::invalid_argument);
    // Many brackets one after another, and brackets inside strings, are no nesting.
    std::vector<json> many(40,
                           entry("GET", "http://h/x", reply(200, "\\\"" + std::string(80, '['))));
    EXPECT_EQ(krzpap::importHar(har(many), "", "", false).recording.exchanges.size(), 40u);
    for (const std::string& bad : std::vector<std::string>{
             "", "not json", "[]", R"({"log":{}})", R"({"log":{"entries":{}}})",
             R"({"log":{"entries":[{"request":{"url":"ftp://x/"}}]}})",
             std::string(100, '[') + std::string(100, ']')}) {
        SCOPED_TRACE(bad.substr(0, 40));
        EXPECT_THROW(krzpap::importHar(bad, "", "", false), std::invalid_argument);
        krzpapp::HarRequest request;
        request.har = bad;
        try {
            krzpapp::Application::importHar(request);
            ADD_FAILURE() << "no error";
        } catch (const krzpapp::Error& e) {
            EXPECT_EQ(e.kind(), krzpapp::ErrorKind::BadRequest);
            EXPECT_EQ(e.field(), "har");
        }
    }
}

}  // namespace

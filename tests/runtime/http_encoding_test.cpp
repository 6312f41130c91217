/*
 * Table-driven checks of the pure text helpers behind the client: form_urlencode and
 * form_urlencoded build bodies, normalize_url prepares request addresses, and decode_body_text
 * turns response bytes into UTF-8 text. normalize_url is checked for its exact output, for
 * returning its own output unchanged as ASCII only, and for the exact reason it gives when it
 * refuses an address.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/form_urlencoded.h"
#include "runtime/http_charset.h"
#include "runtime/http_url.h"

namespace http {
namespace {

TEST(FormUrlencode, KeepsOnlyTheUnreservedSetAndWritesUpperCaseHex) {
  // Only letters, digits and *-._ pass unchanged; "~" is escaped too. A space becomes "+", and
  // every other byte, control bytes and each byte of a UTF-8 sequence included, becomes %XX in
  // upper-case hex.
  struct Case {
    std::string value, encoded;
  } cases[] = {
      {"", ""},
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"p&w=1+2%", "p%26w%3D1%2B2%25"},
      {"~!'()/?#", "%7E%21%27%28%29%2F%3F%23"},
      {"\xC3\xA9\xE2\x82\xAC", "%C3%A9%E2%82%AC"},  // é€ as their UTF-8 bytes
      {std::string("\0\n", 2), "%00%0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencode(c.value), c.encoded) << c.value;
  // An empty value still gets its "=", and pairs are joined with "&" in the order given.
  EXPECT_EQ(form_urlencoded({{"login", ""}, {"password", ""}}), "login=&password=");
  EXPECT_EQ(form_urlencoded({{"a b", "c&d"}, {"e", "f"}}), "a+b=c%26d&e=f");
}

TEST(NormalizeUrl, EncodesWhatAQueryPathOrFragmentMayNotHold) {
  struct Case {
    std::string input, output;
  } cases[] = {
      {"http://127.0.0.1:1", "http://127.0.0.1:1/"},
      {"  HTTP://Example.COM:80/a/../b\t\n ", "http://example.com/b"},
      {"https://h:443/x", "https://h/x"},
      {"http://h/x?accountDBID=12345", "http://h/x?accountDBID=12345"},
      {"http://h/x?accountDBID=null", "http://h/x?accountDBID=null"},
      // A JSON string keeps its quotes; the parser encodes them, the blank and the é.
      {"http://h/x?id=\"a b\xC3\xA9\"", "http://h/x?id=%22a%20b%C3%A9%22"},
      {"http://h/x?q=<'>`{}|^\\%41", "http://h/x?q=%3C%27%3E`{}|^\\%41"},
      {"http://h/a b\\c{d}?q#f g`", "http://h/a%20b/c%7Bd%7D?q#f%20g%60"},
      {"http://h/x?id=\"a#b\"", "http://h/x?id=%22a#b%22"},
      // The host is percent-decoded before it is read, then written in ASCII.
      {"http:%30", "http://0.0.0.0/"},
      {"http://%41%2eB/", "http://a.b/"},
      {"http://b\xC3\xBC"
       "cher.DE/",
       "http://xn--bcher-kva.de/"},
      {"http://B%C3%9Ccher.de/", "http://xn--bcher-kva.de/"},
      {"http://0x7F.1:080/", "http://127.0.0.1/"},
      {"http://[::1]:80/", "http://[::1]/"},
      // User and password are percent-encoded like a path, ":" and "@" as separators.
      {"http://us\xC3\xA9r:p w@h/", "http://us%C3%A9r:p%20w@h/"},
  };
  for (const auto& c : cases) {
    auto url = normalize_url(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(*url, c.output) << c.input;
  }
}

TEST(NormalizeUrl, ReadingItsOwnOutputGivesTheSameAddress) {
  // Each input is something the parser settles on its first reading: a numeric host in hex or
  // escaped form, escapes that are not valid, an empty user or port, a trailing dot, a repeated
  // "#", dot segments that climb past the root.
  const std::string inputs[] = {
      "http:%30",
      "http:\\\\0x7f.1",
      "HTTP://%30x%37f.%31/a/%2e%2e/b",
      "http://b\xC3\xBC"
      "cher.de:8080/\xC3\xA9?\xC3\xA9#\xC3\xA9",
      "http://u\xC3\xA9:p\xC3\xA9@%41/",
      "http://h/a/./../../b/.//c",
      "http://h/%zz?%zz#%zz",
      "http://h?x",
      "http://h#a#b",
      "https://h:0443",
      "http://[0:0::1]/",
      "http://@h/",
      "http://h:/x",
      "http://1.2.3.4.5/",
      "http://a.b./",
  };
  for (const auto& input : inputs) {
    auto once = normalize_url(input);
    ASSERT_TRUE(once) << input << ": " << once.error();
    auto twice = normalize_url(*once);
    ASSERT_TRUE(twice) << *once << ": " << twice.error();
    EXPECT_EQ(*twice, *once) << input;
    // Every byte of the output is below 0x80, so hosts, paths, queries and fragments all come out
    // escaped or in ASCII form.
    for (unsigned char byte : *once) EXPECT_LT(byte, 0x80) << *once;
  }
}

TEST(NormalizeUrl, RefusesWhatIsNotAnAbsoluteHttpAddress) {
  // Each refusal is matched on its exact reason, the text that the client puts after "builder
  // error for url (...): ".
  struct Case {
    std::string input, reason;
  } cases[] = {
      {"", "relative URL without a base"},
      {"/launcher/LoginAction", "relative URL without a base"},
      {"not a url", "relative URL without a base"},
      {"ftp://h/file", "URL scheme is not allowed"},
      {"file:///etc/passwd", "URL scheme is not allowed"},
      {"http://h:99999/", "Port number was not a decimal number between 0 and 65535"},
      {"http://a b/", "Bad hostname"},
      // A host that is not UTF-8, that decodes to a character a host may not hold, or
      // that has no ASCII form.
      {"http://\xFF/", "Bad hostname"},
      {"http://h%FF/", "Bad hostname"},
      {"http://a%2Fb/", "Bad hostname"},
      {"http://a%00b/", "Bad hostname"},
      {"http://a%20b/", "Bad hostname"},
      {"http://%5B1%5D/", "Bad hostname"},
      {"http://a\x01"
       "b/",
       "Bad hostname"},
      {"http://\xC3\xA4.xn--/", "Bad hostname"},
      // Nothing is left of the host: libcurl must not take the path for it.
      {"http://@/h", "No host part in the URL"},
      {"http://\xE2\x80\x8B/h", "No host part in the URL"},
  };
  for (const auto& c : cases) {
    auto url = normalize_url(c.input);
    ASSERT_FALSE(url) << c.input;
    EXPECT_EQ(url.error(), c.reason) << c.input;
  }
}

TEST(DecodeBodyText, FollowsTheCharsetOfTheContentType) {
  // With no charset, or a charset that is unknown or not a plain name, the body is read as UTF-8,
  // and each byte that is not valid there becomes U+FFFD. ISO-8859-1 is decoded as windows-1252,
  // so 0x80 becomes the euro sign, while 0x81 stays U+0081. The parameter name is matched without
  // regard to case, even after other parameters, and a UTF-16 surrogate pair becomes one four-byte
  // UTF-8 character. Plain "utf-16" is read little-endian, and a lone surrogate becomes U+FFFD.
  struct Case {
    std::string content_type, body, text;
  } cases[] = {
      {"", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/plain", "a\xE9", "a\xEF\xBF\xBD"},
      {"text/plain; charset=utf-8", "a\xE9", "a\xEF\xBF\xBD"},
      {"text/plain; charset=ISO-8859-1", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"text/html;charset=\"windows-1252\"", "\x81", "\xC2\x81"},
      {"text/plain; format=flowed; Charset=UTF-16BE", std::string("\x00h\xD8\x3D\xDE\x00", 6),
       "h\xF0\x9F\x98\x80"},
      {"text/plain; charset=utf-16", std::string("h\x00\x00\xDC", 4), "h\xEF\xBF\xBD"},
      {"text/plain; charset=Shift_JIS", "\x82\xA0", "\xE3\x81\x82"},  // あ, through iconv
      {"text/plain; charset=x-no-such-charset", "ok\xFF", "ok\xEF\xBF\xBD"},
      // Not a charset name but a converter's option syntax: read as UTF-8.
      {"text/plain; charset=UTF-8//", "a\xF4\xB1\x82\x82",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"text/plain; charset=utf-8//IGNORE", "a\xFF", "a\xEF\xBF\xBD"},
      // Values past U+10FFFF that the converter writes out anyway.
      {"text/plain; charset=ucs-4", std::string("\0\0\0a\0\x11\0\0", 8),
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_body_text(c.body, c.content_type), c.text) << c.content_type;
  }
}

}  // namespace
}  // namespace http

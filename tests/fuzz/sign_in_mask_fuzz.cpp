// The sign-in answer as "Response body: " prints it. The input is either the whole body, or
// four pieces cut at 0xFF bytes (a byte no JSON text holds) around a secret that the target
// places itself: body = A + K + C + "\"<secret>\"" + D. Whenever the JSON reader sees the
// secret as the value of a member `AuthKey` of the top-level object, the printed text must
// not hold it.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "session/login.h"

namespace {

constexpr std::string_view kSecret = "Qz8KvN3xWmSecretSessionKey";
constexpr std::string_view kWithheld = "(withheld: unreadable JSON object)";

// Walks the document's events: which members of the top-level object exist, and whether
// one named AuthKey holds the secret.
class TopLevelMembers : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool has_auth_key = false;
  bool secret_is_auth_key = false;
  bool top_is_object = false;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& text) override {
    if (in_auth_key() && text == kSecret) secret_is_auth_key = true;
    return value();
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (m_depth == 1) {
      m_key = name;
      if (name == "AuthKey") has_auth_key = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool in_auth_key() const { return m_depth == 1 && top_is_object && m_key == "AuthKey"; }
  bool value() { return true; }
  bool open(bool object) {
    if (m_depth == 0) top_is_object = object;
    ++m_depth;
    return true;
  }
  bool close() {
    --m_depth;
    return true;
  }

  std::size_t m_depth = 0;
  std::string m_key;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  std::vector<std::string_view> pieces = fuzz::split(input, '\xFF');
  std::string body;
  bool placed = pieces.size() >= 4;
  if (placed) {
    if (input.find(kSecret) != std::string_view::npos) return 0;
    auto rest = input.substr(static_cast<std::size_t>(pieces[3].data() - input.data()));
    body = std::string(pieces[0]) + std::string(pieces[1]) + std::string(pieces[2]) + '"' +
           std::string(kSecret) + '"' + std::string(rest);
  } else {
    body = std::string(input);
  }

  std::string printed = mask_auth_key(body);
  TopLevelMembers members;
  bool is_json = nlohmann::json::sax_parse(body, &members);
  if (is_json && !members.top_is_object) {
    fuzz::require(printed == body, "a body that is no object was not printed as received");
  }
  if (!members.has_auth_key) {
    fuzz::require(printed == body || printed == kWithheld,
                  "a body without AuthKey was neither printed as received nor withheld");
  }
  if (placed && is_json && members.secret_is_auth_key) {
    fuzz::require(printed.find(kSecret) == std::string::npos,
                  "the session key was printed: " + printed.substr(0, 200));
  }
  return 0;
}

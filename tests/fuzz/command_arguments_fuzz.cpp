// A command's arguments, as the pages send them, through every argument reader: a value that
// a reader accepts must be the one the JSON held, a FileInfo must survive its writer, and a
// refusal must carry the argument error text.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/argument_readers.h"
#include "commands/json_value_readers.h"
#include "fuzz_support.h"
#include "runtime/json_text.h"
#include "update/file_info.h"
#include "update/file_info_arguments.h"

namespace {

constexpr std::string_view kCommand = "fuzzed_command";

template <class T>
void require_refusal_text(const Result<T>& result, const std::string& key) {
  if (result) return;
  std::string head = "invalid args `" + key + "` for command `" + std::string(kCommand) + "`: ";
  fuzz::require(result.error().starts_with(head) && result.error().size() > head.size(),
                "an argument error without its head or reason");
}

void require_file_info_round_trip(const FileInfo& info) {
  auto from_object = read_file_info(file_info_to_json(info));
  fuzz::require(from_object && *from_object == info, "a FileInfo changed through its writer");
  Json as_array = Json::array({info.path, info.hash, info.size, info.url});
  auto from_array = read_file_info(as_array);
  fuzz::require(from_array && *from_array == info, "a FileInfo changed through the array form");
}

// Every double that the words print must read back as itself.
void require_float_words_round_trip(double value) {
  if (!std::isfinite(value)) return;
  std::string words = float_words(value);
  fuzz::require(words.find('.') != std::string::npos, "float words without a fraction");
  double read = std::strtod(words.c_str(), nullptr);
  fuzz::require(read == value && std::signbit(read) == std::signbit(value),
                "float words that read back as another number: " + words);
}

void read_argument(const CommandCall& call, const std::string& key) {
  const Json* value = nullptr;
  if (call.arguments.is_object()) {
    auto found = call.arguments.find(key);
    if (found != call.arguments.end()) value = &*found;
  }

  auto text = deserialize_string_arg(kCommand, key, call);
  require_refusal_text(text, key);
  if (text) fuzz::require(value && *value == Json(*text), "a string argument that was not there");

  auto int32 = deserialize_int32_arg(kCommand, key, call);
  require_refusal_text(int32, key);
  if (int32) fuzz::require(value && *value == Json(*int32), "an i32 argument that was not there");

  auto uint64 = deserialize_uint64_arg(kCommand, key, call);
  require_refusal_text(uint64, key);
  if (uint64) fuzz::require(value && *value == Json(*uint64), "a u64 argument that was not there");

  auto info = deserialize_file_info_arg(kCommand, key, call);
  require_refusal_text(info, key);
  if (info) require_file_info_round_trip(*info);

  auto list = deserialize_file_info_list_arg(kCommand, key, call);
  require_refusal_text(list, key);
  if (list) {
    auto again = read_file_info_list(file_info_list_to_json(*list));
    fuzz::require(again && *again == *list, "a FileInfo list changed through its writer");
  }

  if (value) {
    fuzz::require(!json_value_words(*value).empty(), "no words for a value");
    if (value->is_number_float()) require_float_words_round_trip(value->get<double>());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Eight bytes are also a double, so that the words meet every bit pattern, not only the
  // numbers that JSON text can spell.
  if (size >= sizeof(double)) {
    double bits;
    std::memcpy(&bits, data, sizeof bits);
    require_float_words_round_trip(bits);
  }

  CommandCall call;
  call.command = std::string(kCommand);
  // As the shell reads a page's message.
  auto arguments = parse_json_text(fuzz::as_text(data, size));
  if (!arguments) return 0;
  call.arguments = std::move(*arguments);
  read_argument(call, "missing");
  if (call.arguments.is_object()) {
    // A lookup walks the members in order; a few keys are enough to reach every reader.
    std::size_t keys = 0;
    for (const auto& [key, value] : call.arguments.items()) {
      if (++keys > 8) break;
      read_argument(call, key);
    }
  }
  return 0;
}

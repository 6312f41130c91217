#pragma once

// The command family: how one page call reaches a command body and comes back. A command
// is described by its body and the list of its parameters, in the body's order: first the
// parameters the call supplies (`app_param`, `window_param`) or the table holds
// (`captured(value)`), then the named arguments (`arg<T>("key")`). One line registers it in
// the dispatcher's table:
//
//   {"update_file", task_command<update_file>(app_param, window_param,
//                                             arg<FileInfo>("fileInfo"),
//                                             arg<std::uint64_t>("totalFiles"), ...)},
//
// A task body is `runtime::Task<Result<T>> body(params...)`, an inline body
// `Result<T> body(params...)`. T is the answer: void (JSON null), std::string, bool,
// std::uint64_t, FileInfo, or a std::vector of these (a JSON array in list order).

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/argument_readers.h"
#include "commands/command_call.h"
#include "commands/command_responder.h"
#include "runtime/task_runtime.h"
#include "update/file_info_arguments.h"

// Takes a call whose responder is already a `OnceResponder` (the dispatcher sees to that).
using CommandHandler = std::function<void(CommandCall)>;

// Supplied by the shell with the call; reading them cannot fail.
struct AppParam {};
struct WindowParam {};
inline constexpr AppParam app_param{};
inline constexpr WindowParam window_param{};

// A value the command table holds and hands to every call of the command (the launcher
// state, which start-up gives the table).
template <class T>
struct CapturedParam {
  T value;
};
template <class T>
CapturedParam<T> captured(T value) {
  return CapturedParam<T>{std::move(value)};
}

// A named argument of kind T, read from the call's arguments under `key`.
template <class T>
struct ArgParam {
  const char* key;
};
template <class T>
constexpr ArgParam<T> arg(const char* key) {
  return ArgParam<T>{key};
}

// The rejection of a call whose body ended with an exception instead of an answer.
std::string body_fault_text(const std::string& command, const char* what);

namespace command_detail {

template <class T>
Result<T> read_param(const CommandCall&, const CapturedParam<T>& param) {
  return param.value;
}
inline Result<std::shared_ptr<AppHandle>> read_param(const CommandCall& call, AppParam) {
  return call.app;
}
inline Result<std::shared_ptr<Window>> read_param(const CommandCall& call, WindowParam) {
  return call.window;
}
inline Result<std::string> read_param(const CommandCall& call, ArgParam<std::string> param) {
  return deserialize_string_arg(call.command, param.key, call);
}
inline Result<std::int32_t> read_param(const CommandCall& call, ArgParam<std::int32_t> param) {
  return deserialize_int32_arg(call.command, param.key, call);
}
inline Result<std::uint64_t> read_param(const CommandCall& call, ArgParam<std::uint64_t> param) {
  return deserialize_uint64_arg(call.command, param.key, call);
}
inline Result<FileInfo> read_param(const CommandCall& call, ArgParam<FileInfo> param) {
  return deserialize_file_info_arg(call.command, param.key, call);
}
inline Result<std::vector<FileInfo>> read_param(const CommandCall& call,
                                                ArgParam<std::vector<FileInfo>> param) {
  return deserialize_file_info_list_arg(call.command, param.key, call);
}

template <class Param>
using param_value_t = std::remove_cvref_t<decltype(*read_param(std::declval<const CommandCall&>(),
                                                               std::declval<Param>()))>;

// Reads every parameter in order and stops at the first that fails.
template <class... Params>
Result<std::tuple<param_value_t<Params>...>> read_params(const CommandCall& call,
                                                         const Params&... params) {
  std::tuple<std::optional<param_value_t<Params>>...> slots;
  std::optional<Error> error;
  auto read_one = [&](auto& slot, const auto& param) {
    if (error) return;
    auto value = read_param(call, param);
    if (value) {
      slot.emplace(std::move(*value));
    } else {
      error = std::move(value).take_error();
    }
  };
  std::apply([&](auto&... slot) { (read_one(slot, params), ...); }, slots);
  if (error) return std::move(*error);
  return std::apply(
      [](auto&... slot) { return std::tuple<param_value_t<Params>...>(std::move(*slot)...); },
      slots);
}

template <class T>
Json answer_json(Result<T>& result) {
  return Json(std::move(*result));
}
inline Json answer_json(Result<void>&) {
  return nullptr;
}

template <class T>
void settle(OnceResponder& responder, Result<T>& result) {
  if (result) {
    responder.resolve(answer_json(result));
  } else {
    responder.reject_text(result.error());
  }
}

// The call's once-only responder; a call that arrives without one gets one here.
inline OnceResponder& once(CommandCall& call) {
  if (auto* responder = dynamic_cast<OnceResponder*>(call.responder.get())) return *responder;
  auto responder = std::make_shared<OnceResponder>(call.command, std::move(call.responder));
  call.responder = responder;
  return *responder;
}

// One run of a task command: read, await the body, settle. A body that throws rejects its
// own call; the runtime and every other call carry on.
template <auto Body, class... Params>
runtime::Task<void> run_task_command(CommandCall call, std::tuple<Params...> params) {
  auto& responder = once(call);
  try {
    auto values = std::apply([&](const auto&... p) { return read_params(call, p...); }, params);
    if (!values) {
      responder.reject_text(values.error());
      co_return;
    }
    auto result = co_await std::apply(Body, std::move(*values));
    settle(responder, result);
  } catch (const std::exception& error) {
    responder.reject_text(body_fault_text(call.command, error.what()));
  } catch (...) {
    responder.reject_text(body_fault_text(call.command, nullptr));
  }
}

}  // namespace command_detail

// A command started as a task on the shell's runtime; the dispatcher returns at once.
template <auto Body, class... Params>
CommandHandler task_command(Params... params) {
  return [params...](CommandCall call) {
    runtime::shell_runtime().spawn(
        command_detail::run_task_command<Body>(std::move(call), std::tuple<Params...>(params...)));
  };
}

// A command run on the calling (main) thread and settled before the dispatcher returns.
template <auto Body, class... Params>
CommandHandler inline_command(Params... params) {
  return [params...](CommandCall call) {
    auto& responder = command_detail::once(call);
    try {
      auto values = command_detail::read_params(call, params...);
      if (!values) {
        responder.reject_text(values.error());
        return;
      }
      auto result = std::apply(Body, std::move(*values));
      command_detail::settle(responder, result);
    } catch (const std::exception& error) {
      responder.reject_text(body_fault_text(call.command, error.what()));
    } catch (...) {
      responder.reject_text(body_fault_text(call.command, nullptr));
    }
  };
}

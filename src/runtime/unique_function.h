/*
 * A move-only callable wrapper. The constructor type-erases any invocable into a heap-allocated
 * Callable behind the virtual Base, and operator() forwards each call through it. The wrapper is
 * empty after default construction and after being moved from.
 */
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace runtime {

// std::function needs copyable targets; completion handlers of coroutines are move-only.
template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;

  // The requires clause keeps this template from catching a UniqueFunction argument, so moves
  // reach the defaulted move constructor and are not wrapped a second time.
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, UniqueFunction> &&
             std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
  UniqueFunction(F&& function)
      : m_callable(std::make_unique<Callable<std::decay_t<F>>>(std::forward<F>(function))) {}

  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

  // Precondition: the wrapper holds a target, that is, operator bool is true.
  R operator()(Args... args) { return m_callable->call(std::forward<Args>(args)...); }
  explicit operator bool() const { return m_callable != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args... args) = 0;
  };
  template <class F>
  struct Callable final : Base {
    explicit Callable(F&& f) : function(std::move(f)) {}
    explicit Callable(const F& f) : function(f) {}
    R call(Args... args) override { return function(std::forward<Args>(args)...); }
    F function;
  };

  std::unique_ptr<Base> m_callable;
};

}  // namespace runtime

// A unit of work handed to a queue or a thread: a move-only callable taking no
// arguments and returning nothing, so that work may own what it carries (a
// reply callback, a received file descriptor). Not thread-safe by itself; the
// queue that holds it runs it on one thread and destroys it there.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

class HVWork {
 public:
  HVWork() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, HVWork> &&
                                                    std::is_invocable_r_v<void, F &>>>
  HVWork(F &&f) : callable_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

  HVWork(HVWork &&) noexcept = default;
  HVWork &operator=(HVWork &&) noexcept = default;

  explicit operator bool() const { return callable_ != nullptr; }
  void operator()() { callable_->call(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call() = 0;
  };
  template <typename F>
  struct Model final : Concept {
    template <typename G>
    explicit Model(G &&g) : f(std::forward<G>(g)) {}
    void call() override { f(); }
    F f;
  };
  std::unique_ptr<Concept> callable_;
};

#pragma once
#include <condition_variable>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace kivo {

// A pool that grows a thread whenever a task arrives and no worker is idle (up to max_threads), so
// long-running tasks (a download, a game watch) never starve short ones. Idle threads stay for reuse.
// submit may be called from any thread, including pool threads.
class TaskPool {
 public:
  explicit TaskPool(size_t max_threads = 64);
  ~TaskPool();  // waits for the queued and running tasks
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  size_t max_threads_;
  bool stopping_ = false;
};

// Runs `fn` on `pool` and waits for it. A task that throws is a crashed task: the error holds its text,
// for the callers' "... join error: {}" messages.
template <class F>
auto run_blocking(TaskPool& pool, F&& fn) -> std::expected<std::invoke_result_t<F>, std::string> {
  using T = std::invoke_result_t<F>;
  std::packaged_task<T()> task(std::forward<F>(fn));
  auto future = task.get_future();
  auto shared = std::make_shared<std::packaged_task<T()>>(std::move(task));
  pool.submit([shared] { (*shared)(); });
  try {
    if constexpr (std::is_void_v<T>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("task panicked"));
  }
}

}  // namespace kivo

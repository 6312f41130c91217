#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <boost/asio/execution_context.hpp>

namespace runtime {

// The blocking jobs that still owe a runtime the hand-over of their result. A job posts its
// completion to the runtime's pool from its own thread, and that post goes on touching the
// pool after the completion may already have run; so a runtime is destroyed only once every
// job that started from it has finished posting. Kept as a service of the runtime's pool,
// where a job finds it through the executor it resumes on.
class BlockingHandOffs : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingHandOffs;
  static boost::asio::execution_context::id id;

  explicit BlockingHandOffs(boost::asio::execution_context& context);

  void begin();
  // The job's last touch of the runtime.
  void end();
  // Returns once no hand-over is under way.
  void wait_until_none();

 private:
  void shutdown() override {}

  std::mutex m_mutex;
  std::condition_variable m_none;
  std::size_t m_count = 0;
};

}  // namespace runtime

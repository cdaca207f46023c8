// Every descriptor under a lowered limit of open files taken but a few, as a run's table work
// finds them when the rest are held: for tests of what fails for want of a descriptor. Header
// only: the host's own suite uses it too.
#ifndef BELU_TESTS_SUPPORT_DESCRIPTORS_TAKEN_H
#define BELU_TESTS_SUPPORT_DESCRIPTORS_TAKEN_H

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace belu_test {

// Lowers the soft limit to `limit` and takes every descriptor under it but `free`; give_back()
// (or the end of the scope) closes them and puts the limit back. Between the two a test calls
// nothing that opens files of its own: the sanitizer's check of an object's type does, so the
// object is a plain one and the test touches its fixture's members only after give_back().
class Descriptors_Taken {
 public:
  explicit Descriptors_Taken(int free = 0, rlim_t limit = 64) {
    if (::getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
    struct rlimit low = before_;
    low.rlim_cur = limit;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return;
    lowered_ = true;
    taken_.reserve(static_cast<size_t>(limit));
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    for (int i = 0; i < free && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~Descriptors_Taken() { give_back(); }
  Descriptors_Taken(const Descriptors_Taken&) = delete;
  Descriptors_Taken& operator=(const Descriptors_Taken&) = delete;

  // Whether the limit was lowered and the descriptors taken.
  bool ok() const { return lowered_; }
  // Closes the descriptors taken, under the limit still lowered.
  void close_taken() {
    for (int fd : taken_) ::close(fd);
    taken_.clear();
  }
  void give_back() {
    close_taken();
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &before_);
    lowered_ = false;
  }

 private:
  struct rlimit before_ {};
  bool lowered_ = false;
  std::vector<int> taken_;
};

}  // namespace belu_test

#endif

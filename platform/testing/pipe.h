// Tests: a pipe of this process, its two ends as file descriptors for the code under test.
// Bytes written to the write end come out of the read end; both ends close with the object.
#pragma once

#include <string>

namespace lumivar::testing {

class Pipe {
  public:
    // Throws std::system_error when the system gives no pipe.
    Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe();

    // -1 once closed.
    [[nodiscard]] int readEnd() const { return read_; }
    [[nodiscard]] int writeEnd() const { return write_; }

    // A writer then finds the pipe without a reader (EPIPE, and SIGPIPE unless it is blocked).
    void closeReadEnd();
    // The reader then comes to the end of the data.
    void closeWriteEnd();

    // Makes the pipe hold no more than about bytes (a page at the least), so that a writer meets
    // a full pipe soon; false when the system refuses.
    [[nodiscard]] bool holdAtMost(int bytes) const;
    // Everything that comes out of the read end until the write end is closed.
    [[nodiscard]] std::string readToEnd() const;

  private:
    int read_ = -1;
    int write_ = -1;
};

}  // namespace lumivar::testing

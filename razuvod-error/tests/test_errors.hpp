#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::testing {

// An own error kind: its text form is its message.
class TestError final : public ErrorObject {
  public:
    explicit TestError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }
    void write_text(std::string& out) const override { out += message_; }
    void write_debug(std::string& out) const override {
        out += "TestError { message: ";
        write_quoted(out, message_);
        out += " }";
    }

  private:
    std::string message_;
};

// A second kind with a code, for type tests.
class OtherError final : public ErrorObject {
  public:
    explicit OtherError(int code) : code_(code) {}
    int code() const { return code_; }
    void write_text(std::string& out) const override { out += "other " + std::to_string(code_); }
    void write_debug(std::string& out) const override {
        out += "OtherError(" + std::to_string(code_) + ")";
    }

  private:
    int code_;
};

// A foreign error with a cause of its own.
class WrappingError final : public ErrorObject {
  public:
    explicit WrappingError(std::string cause) : cause_(std::move(cause)) {}
    void write_text(std::string& out) const override { out += "wrapping"; }
    void write_debug(std::string& out) const override { out += "WrappingError"; }
    const ErrorObject* source() const noexcept override { return &cause_; }

  private:
    TestError cause_;
};

// An error kind that carries no data.
class ClosedError final : public ErrorObject {
  public:
    void write_text(std::string& out) const override { out += "channel closed"; }
    void write_debug(std::string& out) const override { out += "ClosedError"; }
};

// Counts its live instances, to watch when a shared root error is released.
class TrackedError final : public ErrorObject {
  public:
    explicit TrackedError(std::shared_ptr<std::atomic<int>> alive) : alive_(std::move(alive)) {
        ++*alive_;
    }
    TrackedError(const TrackedError& other) : ErrorObject(other), alive_(other.alive_) {
        ++*alive_;
    }
    TrackedError(TrackedError&& other) noexcept : ErrorObject(other), alive_(other.alive_) {
        ++*alive_;
    }
    ~TrackedError() override { --*alive_; }
    void write_text(std::string& out) const override { out += "tracked"; }
    void write_debug(std::string& out) const override { out += "TrackedError"; }

  private:
    std::shared_ptr<std::atomic<int>> alive_;
};

}  // namespace razuvod::testing

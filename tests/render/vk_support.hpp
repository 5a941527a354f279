#pragma once
// GPU tests draw on Mesa's CPU driver with validation on. The environment forces that driver and a
// private runtime folder before the first instance; every test fails on a validation message.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "render/vk/context.hpp"

namespace vk_test {

// The shared headless context (validation on), made on first use; null when it cannot be made,
// with the reason recorded as a test failure.
vorda::render::vk::Context* context();

// A fresh folder under the test's scratch folder (TEST_TMPDIR, else TMPDIR, else /tmp), named
// after `name`; empty when it cannot be made.
std::string make_scratch_dir(const char* name);

// Messages a test provokes on purpose; they are not counted against the zero-message rule.
void expect_messages(uint32_t count);

// Fails the test when the validation layer reported anything during it.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  vorda::render::vk::Context& ctx() { return *ctx_; }
  vorda::render::vk::Context* ctx_ = nullptr;

 private:
  uint32_t before_ = 0;
};

}  // namespace vk_test

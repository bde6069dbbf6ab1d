/*
 * Renders the loaded arm model offscreen and judges the pictures by their pixels. One test writes
 * a PNG, decodes it again with libpng and checks its size and contrast, then renders twice to
 * memory around a change of pose. The other expects refusals with a telling message. Where no
 * renderer can be created, a test skips instead of failing.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ArmTestSupport.h"
#include "OffscreenRenderer.h"

namespace {

struct DecodedPng {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

bool decodePng(const std::string& path, DecodedPng& decoded) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  // Set only now because reading the header fills in the file's own format. The buffer size
  // follows from this choice: 320 x 240 pixels of three bytes make 230400.
  png.format = PNG_FORMAT_RGB;
  decoded.width = static_cast<int>(png.width);
  decoded.height = static_cast<int>(png.height);
  decoded.rgb.resize(PNG_IMAGE_SIZE(png));
  return png_image_finish_read(&png, nullptr, decoded.rgb.data(), 0, nullptr) != 0;
}

// Mean of the squares minus the square of the mean, over each pixel's average channel. A frame of
// one colour gives 0; half the pixels at 0 and half at 20 give 200 - 100 = 100, which still misses
// the test's threshold. An empty buffer gives NaN, which fails it too.
double brightnessVariance(const std::vector<unsigned char>& rgb) {
  double sum = 0.0, sumOfSquares = 0.0;
  const std::size_t pixels = rgb.size() / 3;
  for (std::size_t i = 0; i < pixels; ++i) {
    const double value = (rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3.0;
    sum += value;
    sumOfSquares += value * value;
  }
  const double mean = sum / pixels;
  return sumOfSquares / pixels - mean * mean;
}

TEST(OffscreenRenderer, RendersTheArmIntoAPng) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  std::string error;
  auto renderer = armsim::OffscreenRenderer::create(world->model(), 320, 240, error);
  if (!renderer) GTEST_SKIP() << "no offscreen OpenGL here: " << error;

  armtest::ScratchDir dir;
  const std::string path = dir.file("arm.png");
  ASSERT_TRUE(renderer->renderToPng(world->data(), path, error)) << error;
  DecodedPng image;
  ASSERT_TRUE(decodePng(path, image));
  EXPECT_EQ(image.width, 320);
  EXPECT_EQ(image.height, 240);
  EXPECT_GT(brightnessVariance(image.rgb), 100.0);

  // The picture follows the state: with the base turned the image differs.
  armsim::RgbImage before, after;
  ASSERT_TRUE(renderer->render(world->data(), before, error)) << error;
  world->data()->qpos[0] = 1.2;
  // Writing qpos alone moves nothing: the body and geom poses that are drawn are derived from it
  // here. Without this call both pictures would show the old pose.
  mj_forward(world->model(), world->data());
  ASSERT_TRUE(renderer->render(world->data(), after, error)) << error;
  EXPECT_NE(before.pixels, after.pixels);
}

TEST(OffscreenRenderer, RefusesWhatItCannotDo) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  std::string error;
  // One pixel wider than the model's offscreen buffer allows. This runs ahead of the skip below,
  // so the refusal is expected even where there is no OpenGL.
  const int tooWide = world->model()->vis.global.offwidth + 1;
  EXPECT_FALSE(armsim::OffscreenRenderer::create(world->model(), tooWide, 100, error));
  EXPECT_NE(error.find("offscreen buffer"), std::string::npos) << error;

  auto renderer = armsim::OffscreenRenderer::create(world->model(), 64, 48, error);
  if (!renderer) GTEST_SKIP() << "no offscreen OpenGL here: " << error;
  armsim::RenderView view;
  view.camera = "no_such_camera";
  EXPECT_FALSE(renderer->setView(view, error));
  EXPECT_NE(error.find("no_such_camera"), std::string::npos) << error;
}

}  // namespace

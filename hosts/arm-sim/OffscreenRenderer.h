// Renders the arm's world into images without a display: an EGL context on
// Mesa's surfaceless platform, MuJoCo's renderer into its offscreen buffer.
//
// The context belongs to the thread that created the renderer; render from
// that thread only.
#ifndef ARMSIM_OFFSCREENRENDERER_H
#define ARMSIM_OFFSCREENRENDERER_H

#include <mujoco/mujoco.h>

#include <memory>
#include <string>
#include <vector>

namespace armsim {

// Where the picture is taken from.
struct RenderView {
  // A camera of the model, by name; when empty, the free camera below.
  std::string camera;
  // Free camera: the point it looks at, its distance from that point, and
  // its direction (degrees; azimuth about the vertical, elevation negative
  // when looking down). The defaults frame the arm in its working space.
  double lookat[3] = {0.02, 0.0, 0.15};
  double distance = 0.62;
  double azimuth = 140.0;
  double elevation = -22.0;
};

// An RGB image, 3 bytes per pixel, rows from the top.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

class OffscreenRenderer {
 public:
  // A renderer for model, of width x height pixels. The size is limited by
  // the model's offscreen buffer (<visual><global offwidth offheight/>).
  // Returns null with error set when EGL or OpenGL is unavailable.
  static std::unique_ptr<OffscreenRenderer> create(const mjModel* model, int width, int height,
                                                   std::string& error);

  OffscreenRenderer(const OffscreenRenderer&) = delete;
  OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;
  ~OffscreenRenderer();

  // Selects the view; fails for a camera name the model does not have.
  bool setView(const RenderView& view, std::string& error);

  // Renders data (which must belong to the renderer's model).
  bool render(mjData* data, RgbImage& image, std::string& error);
  bool renderToPng(mjData* data, const std::string& path, std::string& error);

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct Egl;

  OffscreenRenderer() = default;

  const mjModel* model_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<Egl> egl_;
  mjvScene scene_;
  mjrContext context_;
  mjvOption option_;
  mjvCamera camera_;
  bool sceneMade_ = false;
  bool contextMade_ = false;
};

// Writes an RGB image as an 8-bit PNG file.
bool writePng(const std::string& path, const RgbImage& image, std::string& error);

}  // namespace armsim

#endif

/*
 * Renders a model to images without a window, through an EGL context and MuJoCo's offscreen
 * buffer, and writes images as PNG files. create checks the size, opens EGL, builds the scene and
 * the GL resources in that order and sets a default view; setView can change the camera between
 * renders. Each render makes the context current first, because GL calls act on the calling
 * thread's current context. writePng needs no renderer or context, only an image of RGB rows
 * running from the top.
 */
#include "OffscreenRenderer.h"

#include <RegularFile.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <png.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace armsim {

namespace {

// Reading the EGL error also resets it, so this has to be called once, straight after the call
// that failed.
std::string eglErrorText(const char* call) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04x)", call, eglGetError());
  return text;
}

// Compares whole words, since one extension's name can begin another's: looking for EGL_KHR_image
// in "EGL_KHR_image_base EGL_KHR_image" passes over the first hit, which an underscore follows,
// and accepts the second. A null list, which eglQueryString returns on failure, counts as empty.
bool hasExtension(const char* extensions, const char* name) {
  if (!extensions) return false;
  const std::size_t length = std::strlen(name);
  for (const char* p = extensions; (p = std::strstr(p, name)) != nullptr; p += length) {
    const bool startsWord = p == extensions || p[-1] == ' ';
    const bool endsWord = p[length] == ' ' || p[length] == '\0';
    if (startsWord && endsWord) return true;
  }
  return false;
}

}  // namespace

// The EGL display and context. The display is left initialised at the end:
// EGL displays are shared by the whole process, and terminating one would
// pull it from under any other context in use.
struct OffscreenRenderer::Egl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;

  // On failure, what has been made so far stays in the members for the destructor to release.
  bool open(std::string& error) {
    // The surfaceless platform needs no display server and no GPU device.
    // Ask for it by name where the client library offers that; else through
    // the environment, which older loaders read in eglGetDisplay.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
      auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
          eglGetProcAddress("eglGetPlatformDisplayEXT"));
      if (getPlatformDisplay) {
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      }
    }
    if (display == EGL_NO_DISPLAY) {
      // The 0 keeps a value that is already set in the environment.
      setenv("EGL_PLATFORM", "surfaceless", 0);
      display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    }
    if (display == EGL_NO_DISPLAY) {
      error = "EGL: no display available";
      return false;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
      // Marks the display as unusable, so that neither destructor makes EGL calls on it.
      display = EGL_NO_DISPLAY;
      error = "EGL: " + eglErrorText("eglInitialize");
      return false;
    }
    // The sizes are minimums. Pbuffer support is asked for because of the fallback surface below.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                       EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_ALPHA_SIZE,
                                       8,
                                       EGL_DEPTH_SIZE,
                                       24,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configCount) || configCount < 1) {
      error = "EGL: no configuration with 8-bit RGBA, 24-bit depth and desktop OpenGL";
      return false;
    }
    // Must come before eglCreateContext, which makes a context for the bound API; by default that
    // would be OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API)) {
      error = "EGL: " + eglErrorText("eglBindAPI(EGL_OPENGL_API)");
      return false;
    }
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) {
      error = "EGL: " + eglErrorText("eglCreateContext");
      return false;
    }
    // MuJoCo draws into a framebuffer object of its own, so the context
    // needs no surface; a 1x1 pbuffer stands in where surfaceless contexts
    // are not supported.
    if (!hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
      const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      surface = eglCreatePbufferSurface(display, config, pbufferAttributes);
      if (surface == EGL_NO_SURFACE) {
        error = "EGL: " + eglErrorText("eglCreatePbufferSurface");
        return false;
      }
    }
    return makeCurrent(error);
  }

  bool makeCurrent(std::string& error) {
    // Another renderer may have made its own context current in this thread since the last call;
    // if not, the switch is saved. With surfaceless contexts, surface is still EGL_NO_SURFACE
    // below.
    if (eglGetCurrentContext() == context) return true;
    if (!eglMakeCurrent(display, surface, surface, context)) {
      error = "EGL: " + eglErrorText("eglMakeCurrent");
      return false;
    }
    return true;
  }

  ~Egl() {
    if (display == EGL_NO_DISPLAY) return;
    // A context that is current would only be marked for deletion, so it is released first.
    if (eglGetCurrentContext() == context) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    eglReleaseThread();
  }
};

std::unique_ptr<OffscreenRenderer> OffscreenRenderer::create(const mjModel* model, int width,
                                                             int height, std::string& error) {
  if (width <= 0 || height <= 0) {
    error = "renderer: image size " + std::to_string(width) + "x" + std::to_string(height) +
            " is not positive";
    return nullptr;
  }
  // MuJoCo sizes its offscreen buffer from the model, so a larger image would not fit. With limits
  // of 640x480, an image of 640x480 passes and one of 641x480 is refused.
  const int maxWidth = model->vis.global.offwidth;
  const int maxHeight = model->vis.global.offheight;
  if (width > maxWidth || height > maxHeight) {
    error = "renderer: image size " + std::to_string(width) + "x" + std::to_string(height) +
            " exceeds the model's offscreen buffer of " + std::to_string(maxWidth) + "x" +
            std::to_string(maxHeight) + " (<visual><global offwidth offheight/>)";
    return nullptr;
  }

  std::unique_ptr<OffscreenRenderer> renderer(new OffscreenRenderer);
  renderer->model_ = model;
  renderer->width_ = width;
  renderer->height_ = height;
  renderer->egl_ = std::make_unique<Egl>();
  // From here on, a failed return destroys the half-built renderer; sceneMade_ and contextMade_
  // tell its destructor what there is to free.
  if (!renderer->egl_->open(error)) return nullptr;

  mjv_defaultOption(&renderer->option_);
  mjv_defaultCamera(&renderer->camera_);
  mjv_defaultScene(&renderer->scene_);
  mjv_makeScene(model, &renderer->scene_, 2000);
  renderer->sceneMade_ = true;
  mjr_defaultContext(&renderer->context_);
  mjr_makeContext(model, &renderer->context_, mjFONTSCALE_100);
  renderer->contextMade_ = true;
  mjr_setBuffer(mjFB_OFFSCREEN, &renderer->context_);
  // mjr_setBuffer returns nothing, so the buffer it really chose is looked up.
  if (renderer->context_.currentBuffer != mjFB_OFFSCREEN) {
    error = "renderer: the OpenGL context has no offscreen framebuffer";
    return nullptr;
  }
  if (!renderer->setView(RenderView(), error)) return nullptr;
  return renderer;
}

// Runs before egl_ is destroyed, so the context still exists; GL resources can be freed only while
// it is current. The scene holds plain memory and needs no context.
OffscreenRenderer::~OffscreenRenderer() {
  std::string ignored;
  if (egl_ && egl_->display != EGL_NO_DISPLAY && egl_->makeCurrent(ignored)) {
    if (contextMade_) mjr_freeContext(&context_);
  }
  if (sceneMade_) mjv_freeScene(&scene_);
}

// Starts from the default camera, so nothing of an earlier view remains. A camera name takes
// precedence, and lookat, distance and the angles are then ignored; with an unknown name the
// result is false and the camera stays at the default.
bool OffscreenRenderer::setView(const RenderView& view, std::string& error) {
  mjv_defaultCamera(&camera_);
  if (!view.camera.empty()) {
    const int id = mj_name2id(model_, mjOBJ_CAMERA, view.camera.c_str());
    if (id < 0) {
      error = "renderer: the model has no camera named '" + view.camera + "'";
      return false;
    }
    camera_.type = mjCAMERA_FIXED;
    camera_.fixedcamid = id;
    return true;
  }
  camera_.type = mjCAMERA_FREE;
  for (int i = 0; i < 3; ++i) camera_.lookat[i] = view.lookat[i];
  camera_.distance = view.distance;
  camera_.azimuth = view.azimuth;
  camera_.elevation = view.elevation;
  return true;
}

bool OffscreenRenderer::render(mjData* data, RgbImage& image, std::string& error) {
  if (!egl_->makeCurrent(error)) return false;
  // The null stands for the perturbation: no selection or pull is drawn here.
  mjv_updateScene(model_, data, &option_, nullptr, &camera_, mjCAT_ALL, &scene_);
  const mjrRect viewport = {0, 0, width_, height_};
  mjr_setBuffer(mjFB_OFFSCREEN, &context_);
  mjr_render(viewport, &scene_, &context_);

  // OpenGL's rows run from the bottom; images' from the top.
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * 3;
  std::vector<unsigned char> bottomUp(rowBytes * height_);
  mjr_readPixels(bottomUp.data(), nullptr, viewport, &context_);
  image.width = width_;
  image.height = height_;
  image.pixels.resize(bottomUp.size());
  for (int row = 0; row < height_; ++row) {
    // With 480 rows, row 0 of the image comes from row 479 of the buffer.
    std::memcpy(&image.pixels[row * rowBytes], &bottomUp[(height_ - 1 - row) * rowBytes], rowBytes);
  }
  return true;
}

bool OffscreenRenderer::renderToPng(mjData* data, const std::string& path, std::string& error) {
  RgbImage image;
  return render(data, image, error) && writePng(path, image, error);
}

bool writePng(const std::string& path, const RgbImage& image, std::string& error) {
  // libpng takes the buffer's length on trust, so it is checked here: 640x480 needs 921600 bytes.
  // The product is formed as size_t, beyond the range of int.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    error = path + ": no image to write";
    return false;
  }
  png_image png;
  // libpng's simplified interface wants a cleared struct with its version set.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  // libpng's own file writer removes the file it failed to write, whatever
  // it was: write beside it, and put it in place only when it is whole.
  armfiles::ReplacingFile file;
  std::string why;
  if (!file.open(path, why)) {
    error = "cannot write the PNG file: " + why;
    return false;
  }
  // A value left by an earlier call could otherwise be taken for the cause below.
  errno = 0;
  // The stride of 0 means rows packed without gaps, the null that there is no colour map.
  if (!png_image_write_to_stdio(&png, file.stream(), 0, image.pixels.data(), 0, nullptr)) {
    // libpng says only "Write Error"; the system says why.
    const int why = errno;
    // The system's reason is used only if the stream is marked as failed and errno was set;
    // otherwise libpng's message is.
    const std::string reason =
        std::ferror(file.stream()) && why != 0 ? std::strerror(why) : png.message;
    error = path + ": cannot write the PNG file: " + reason + " (what was there is left as it was)";
    png_image_free(&png);
    return false;
  }
  // Putting the file in place can fail too, so success is reported only after it.
  if (!file.commit(why)) {
    error = path + ": cannot write the PNG file: " + why;
    return false;
  }
  return true;
}

}  // namespace armsim

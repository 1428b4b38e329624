// YuvGlWidget: the display layer's OpenGL drawing. The Y, Cb and Cr planes go up as three
// one-channel textures each new picture; a fragment shader turns them into RGB with the
// stream's colour matrix and range (yuv_color.h), drawn into the fitted rectangle on the window
// background colour.
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <array>
#include <memory>
#include <vector>

#include "companion/preview/picture_surface.h"

namespace lumivar {

class YuvGlWidget : public QOpenGLWidget, protected QOpenGLFunctions, public PictureSurface {
  public:
    explicit YuvGlWidget(QWidget* parent = nullptr);
    ~YuvGlWidget() override;

    QWidget& widget() override { return *this; }

    // Whether this process can make an OpenGL context to draw with; what it is, or why not.
    // rasterizesOnCpu: the renderer is a software one (Mesa's llvmpipe or softpipe).
    [[nodiscard]] static bool openGLAvailable(QString& description,
                                              bool* rasterizesOnCpu = nullptr);

  protected:
    void initializeGL() override;
    void paintGL() override;
    void pictureChanged() override { uploaded_ = false; }

  private:
    void upload();
    void destroyTextures();

    std::unique_ptr<QOpenGLShaderProgram> program_;
    std::array<GLuint, 3> textures_{};
    bool uploaded_ = false;
    bool ready_ = false;
    std::vector<uint8_t> rows_;  // plane rows packed tight where GL cannot skip row padding
};

}  // namespace lumivar

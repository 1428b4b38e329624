/*
 * Draws the current picture by keeping its planes in three textures and letting a shader turn them
 * into RGB. initializeGL builds the program and the textures and sets ready_; until then paintGL
 * only clears to the background. pictureChanged resets uploaded_, so the next paintGL calls
 * upload, and later repaints of the same picture reuse the textures. GL calls need the widget's
 * context current: Qt sees to that for initializeGL and paintGL, the destructor does it itself.
 * openGLAvailable is a separate probe that touches no widget state.
 */
#include "companion/preview/yuv_gl_widget.h"

#include <QColor>
#include <QGenericMatrix>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPalette>
#include <QVector3D>
#include <cstring>

#include "companion/preview/yuv_color.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

namespace lumivar {
namespace {

// Positions are already clip coordinates, so no matrix is needed: glViewport in paintGL places the
// picture.
constexpr const char* kVertexShader = R"(
attribute vec2 position;
attribute vec2 texturePosition;
varying vec2 sampleAt;
void main() {
    sampleAt = texturePosition;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// GLSL ES has no default float precision in fragment shaders, hence the guarded line. Texture
// coordinates are normalised, so one sampleAt fits planes of different sizes. Samples arrive as 0
// to 1 (byte 255 reads 1.0), so yuvOffset must use that scale too.
constexpr const char* kFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec2 sampleAt;
uniform sampler2D planeY;
uniform sampler2D planeCb;
uniform sampler2D planeCr;
uniform mat3 yuvToRgb;
uniform vec3 yuvOffset;
void main() {
    vec3 yuv = vec3(texture2D(planeY, sampleAt).r, texture2D(planeCb, sampleAt).r,
                    texture2D(planeCr, sampleAt).r);
    gl_FragColor = vec4(clamp(yuvToRgb * (yuv - yuvOffset), 0.0, 1.0), 1.0);
}
)";

// A strip of two triangles over the whole viewport; texture rows run top to bottom.
constexpr std::array<GLfloat, 8> kPositions = {-1, -1, 1, -1, -1, 1, 1, 1};
// Pairs with kPositions by index: the bottom left corner (-1, -1) takes (0, 1), the last row
// uploaded.
constexpr std::array<GLfloat, 8> kTexturePositions = {0, 1, 1, 1, 0, 0, 1, 0};

}  // namespace

YuvGlWidget::YuvGlWidget(QWidget* parent) : QOpenGLWidget(parent) {}

// GL objects must be deleted with their context current, so program_ is reset here instead of
// being left to member destruction, which runs after doneCurrent.
YuvGlWidget::~YuvGlWidget() {
    if (ready_ && context() != nullptr) {
        makeCurrent();
        destroyTextures();
        program_.reset();
        doneCurrent();
    }
}

// Creates a throwaway context and makes it current on an offscreen surface. Each path fills
// description, but rasterizesOnCpu is written only once the renderer is known, so callers should
// initialise it. A context below version 2 gives false although description then names it.
bool YuvGlWidget::openGLAvailable(QString& description, bool* rasterizesOnCpu) {
    // These platforms make GL contexts but cannot show a GL widget inside a window.
    const QString platform = QGuiApplication::platformName();
    if (platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal") ||
        platform == QStringLiteral("vnc") || platform == QStringLiteral("linuxfb")) {
        description = QStringLiteral("the %1 platform has no OpenGL widgets").arg(platform);
        return false;
    }
    QOpenGLContext context;
    if (!context.create()) {
        description = QStringLiteral("no OpenGL context");
        return false;
    }
    QOffscreenSurface surface;
    // The surface takes the format the context really got, since makeCurrent needs the two to be
    // compatible.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        description = QStringLiteral("OpenGL context cannot be made current");
        return false;
    }
    const auto* renderer =
        reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString rendererName =
        renderer != nullptr ? QString::fromLatin1(renderer) : QStringLiteral("unknown renderer");
    description = QStringLiteral("OpenGL %1.%2 (%3)")
                      .arg(context.format().majorVersion())
                      .arg(context.format().minorVersion())
                      .arg(rendererName);
    // Substrings are matched because Mesa adds details, such as the LLVM version, after the
    // renderer's name.
    if (rasterizesOnCpu != nullptr) {
        *rasterizesOnCpu = rendererName.contains(QStringLiteral("llvmpipe")) ||
                           rendererName.contains(QStringLiteral("softpipe")) ||
                           rendererName.contains(QStringLiteral("Software Rasterizer"));
    }
    context.doneCurrent();
    return context.format().majorVersion() >= 2;
}

void YuvGlWidget::initializeGL() {
    // Resolves the GL entry points; the gl calls below depend on it.
    initializeOpenGLFunctions();
    program_ = std::make_unique<QOpenGLShaderProgram>();
    if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) ||
        !program_->link()) {
        // Without a program paintGL stops after clearing the background.
        program_.reset();
        return;
    }
    glGenTextures(3, textures_.data());
    for (const GLuint texture : textures_) {
        glBindTexture(GL_TEXTURE_2D, texture);
        // GL's default minifying filter expects mipmaps, which upload does not supply; the texture
        // would count as incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Keeps linear filtering from blending in the opposite edge; OpenGL ES 2 also requires it
        // for sizes that are not powers of two.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    ready_ = true;
    // New textures hold no picture, so the next paint must upload even when the picture has not
    // changed.
    uploaded_ = false;
}

void YuvGlWidget::destroyTextures() {
    glDeleteTextures(3, textures_.data());
    textures_ = {};
}

// Needs the context current and a picture in current(); paintGL calls it only for a target
// rectangle that is not empty.
void YuvGlWidget::upload() {
    const AVFrame& frame = *current()->frame;
    const AVPixFmtDescriptor* layout =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    // uploaded_ stays false for an unknown format, so the next paint tries again.
    if (layout == nullptr) {
        return;
    }
    // OpenGL ES 2 has no GL_UNPACK_ROW_LENGTH; there, padded rows are packed into rows_ first.
    const bool skipsPadding = !context()->isOpenGLES() || context()->format().majorVersion() >= 3;
    // The default alignment of 4 would make GL step 960 bytes for a tight row of 958 and skew the
    // picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma sizes round up: with log2_chroma_w of 1, a width of 1921 gives 961 samples, where
        // a plain shift would lose the last column.
        const int width =
            plane == 0 ? frame.width : AV_CEIL_RSHIFT(frame.width, layout->log2_chroma_w);
        const int height =
            plane == 0 ? frame.height : AV_CEIL_RSHIFT(frame.height, layout->log2_chroma_h);
        const uint8_t* pixels = frame.data[plane];
        const int stride = frame.linesize[plane];
        if (stride != width && !skipsPadding) {
            rows_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
            for (int row = 0; row < height; ++row) {
                // With width 1920 and stride 1984, row 2 is read at byte 3968 and written at 3840.
                std::memcpy(rows_.data() + static_cast<size_t>(row) * static_cast<size_t>(width),
                            pixels + static_cast<ptrdiff_t>(row) * stride,
                            static_cast<size_t>(width));
            }
            pixels = rows_.data();
        } else if (skipsPadding) {
            // Set for each plane, as the value persists and chroma strides can differ from luma's.
            // It counts pixels, which here are single bytes.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, stride);
        }
        // Plane number equals texture unit, matching the sampler values in paintGL. paintGL binds
        // no textures itself, so these bindings must survive between paints.
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(plane));
        glBindTexture(GL_TEXTURE_2D, textures_[static_cast<size_t>(plane)]);
        // GL has copied the pixels when this returns, so rows_ can be reused for the next plane.
        // Allocating anew each time also covers a change of picture size.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, width, height, 0, GL_LUMINANCE,
                     GL_UNSIGNED_BYTE, pixels);
    }
    if (skipsPadding) {
        // Back to the default, so that other uploads in this context do not inherit the stride.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    uploaded_ = true;
}

void YuvGlWidget::paintGL() {
    const QColor background = palette().color(QPalette::Window);
    glClearColor(background.redF(), background.greenF(), background.blueF(), 1.0F);
    glClear(GL_COLOR_BUFFER_BIT);
    const QRect target = targetRect(size());
    if (!ready_ || !program_ || target.isEmpty()) {
        return;
    }
    if (!uploaded_) {
        upload();
    }
    // Widget coordinates are logical, the viewport's are device pixels. In a widget 600 high, a
    // target at y 50 with height 400 has bottom() 449, leaving 150 below it; at ratio 2 the
    // viewport starts at 300.
    const qreal ratio = devicePixelRatioF();
    // GL's viewport counts rows from the bottom.
    glViewport(static_cast<GLint>(target.x() * ratio),
               static_cast<GLint>((height() - target.bottom() - 1) * ratio),
               static_cast<GLsizei>(target.width() * ratio),
               static_cast<GLsizei>(target.height() * ratio));
    const YuvToRgb conversion = yuvToRgb(yuvColorOf(*current()->frame));
    program_->bind();
    program_->setUniformValue("planeY", 0);
    program_->setUniformValue("planeCb", 1);
    program_->setUniformValue("planeCr", 2);
    // QMatrix3x3 reads its values row by row, so conversion.matrix must be row-major.
    program_->setUniformValue("yuvToRgb", QMatrix3x3(conversion.matrix.data()));
    program_->setUniformValue(
        "yuvOffset", QVector3D(conversion.offset[0], conversion.offset[1], conversion.offset[2]));
    const int position = program_->attributeLocation("position");
    const int texturePosition = program_->attributeLocation("texturePosition");
    program_->enableAttributeArray(position);
    program_->enableAttributeArray(texturePosition);
    program_->setAttributeArray(position, kPositions.data(), 2);
    program_->setAttributeArray(texturePosition, kTexturePositions.data(), 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program_->disableAttributeArray(position);
    program_->disableAttributeArray(texturePosition);
    program_->release();
    // Later drawing in this context should not be confined to the target rectangle.
    glViewport(0, 0, static_cast<GLsizei>(width() * ratio), static_cast<GLsizei>(height() * ratio));
    // Not reached by paints that end at the background.
    didPaint();
}

}  // namespace lumivar

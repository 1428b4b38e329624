// SampleDisplayLayer: the component that takes the phone's compressed samples in order, decodes
// them and shows each the moment it is decoded. Its four operations: enqueue a sample,
// flushAndRemoveImage, aspect-preserving fit (videoGravity), and hosting in a view.
//
// enqueue only hands the retained sample to the layer's decoding thread (DecodeWorker); each
// picture comes back to the UI thread through a queued signal, and the newest two waiting are
// handed to the drawing surface (which paints them one after the other), OpenGL (YuvGlWidget) or
// software (SoftwarePictureWidget), chosen when the layer is made with one log line saying which.
// Samples the decoder refuses are dropped and counted; nothing is reported.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "companion/preview/aspect_fit.h"
#include "companion/preview/decode_worker.h"
#include "companion/preview/picture_surface.h"
#include "platform/frameworks/sample_buffer.h"

namespace lumivar {

enum class PreviewDrawing { openGL, software };

class SampleDisplayLayer : public QObject {
    Q_OBJECT

  public:
    struct Counters {
        uint64_t enqueued = 0;
        uint64_t decoded = 0;
        uint64_t refused = 0;            // samples the decoder could not decode
        uint64_t droppedBehind = 0;      // samples dropped to the next IDR picture
        uint64_t painted = 0;            // pictures that reached the screen
        uint64_t replacedUnpainted = 0;  // pictures a newer one replaced before their paint
        uint64_t handled = 0;            // samples the decoder has been through
        int frameThreads = 0;            // the decoder's now (1 when none; 0 before the first)
    };

    // The drawing: forced, or (none) OpenGL when this process can draw with it on a GPU, else
    // software (also where OpenGL is a renderer on the CPU, such as Mesa's llvmpipe);
    // LUMIVAR_PREVIEW_DRAWING=software or =opengl in the environment chooses as well. UI thread.
    explicit SampleDisplayLayer(std::optional<PreviewDrawing> drawing = std::nullopt);
    ~SampleDisplayLayer() override;

    // Any thread; returns at once.
    void enqueue(CMSampleBufferRef sample);
    // Drops what waits, flushes the decoder and shows the background colour. UI thread.
    void flushAndRemoveImage();

    void setVideoGravity(VideoGravity gravity);
    // The layer's drawing becomes a child of view, filling it. UI thread.
    void hostIn(QWidget* view);
    [[nodiscard]] bool isHosted() const;
    [[nodiscard]] QWidget* hostView() const;

    [[nodiscard]] PreviewDrawing drawing() const { return drawing_; }
    // Whether this process can draw with OpenGL at all, on a GPU or not. UI thread.
    [[nodiscard]] static bool openGLAvailable();
    [[nodiscard]] bool hasPicture() const;
    [[nodiscard]] Counters counters() const;
    // UI thread, after each picture's first paint.
    void setPaintObserver(PictureSurface::PaintObserver observer);

  signals:
    void pictureReady();

  private:
    void receive(PreviewPicture picture);  // worker thread
    void showNewest();                     // UI thread

    PreviewDrawing drawing_;
    // The drawing widget: owned here until a view hosts it, then by the view.
    QPointer<QWidget> surfaceWidget_;
    PictureSurface* surface_ = nullptr;
    mutable std::mutex newestMutex_;
    std::vector<PreviewPicture> newest_;  // oldest first, two at most
    bool signalled_ = false;
    uint64_t replacedWaiting_ = 0;
    std::unique_ptr<DecodeWorker> worker_;
};

}  // namespace lumivar

/*
 * Words settings for the user and follows one requested change until the device answers,
 * disconnects or takes too long. requested stores the wanted value as text and starts two timers;
 * answered compares it with the same field of the settings that came back and reports a refusal or
 * clears the message. If no answer comes, the timers lead to stillWaiting and then giveUp.
 * Messages reach the report callback through say. Only one request is held, so a new one replaces
 * the one before.
 */
#include "companion/setting_request.h"

#include <QCoreApplication>
#include <QLocale>
#include <cmath>
#include <utility>

#include "companion/zoom_slider.h"
#include "shared/records/resolution_label.h"

namespace lumivar {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("SettingRequest", text);
}

QString onOff(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// What the request is about, for the waiting and giving-up sentences.
QString fieldName(SettingField field) {
    // With no default case, compilers that check switches over enums can point out a field added
    // later but not handled here.
    switch (field) {
        case SettingField::camera:
            return tr("the camera");
        case SettingField::microphone:
            return tr("the microphone");
        case SettingField::flashlight:
            return tr("the flashlight");
        case SettingField::mirror:
            return tr("mirroring");
        case SettingField::frameRate:
            return tr("the frame rate");
        case SettingField::zoom:
            return tr("the zoom");
        case SettingField::lens:
            return tr("the lens");
        case SettingField::resolution:
            return tr("the resolution");
    }
    return {};
}

}  // namespace

// These texts are also what SettingRequestTracker compares, so two values that read the same count
// as equal.
QString settingValue(const Settings& settings, SettingField field) {
    switch (field) {
        case SettingField::camera:
            return onOff(settings.isCameraEnabled);
        case SettingField::microphone:
            return onOff(settings.isMicrophoneEnabled);
        case SettingField::flashlight:
            return onOff(settings.isFlashEnabled);
        case SettingField::mirror:
            return onOff(settings.isMirrored);
        case SettingField::frameRate:
            // Six significant digits hide float noise: 29.970001 and 29.97 both read 29.97, so
            // such an answer is no refusal.
            return QLocale().toString(settings.activeFPS, 'g', 6);
        case SettingField::zoom:
            // Zoom is sent by the tenth.
            return ZoomSlider::valueText(settings.zoomLevel);
        case SettingField::lens:
            return settings.activeLens() ? QString::fromStdString(settings.activeLens()->name)
                                         : QString();
        case SettingField::resolution:
            return QString::fromStdString(resolutionLabel(settings.activeResolution().width,
                                                          settings.activeResolution().height));
    }
    return {};
}

// settings is what the device reports now, not what was asked. For the microphone and the camera,
// being unavailable is tested first, since it explains why they stay off.
QString refusalText(const QString& name, const Settings& settings, SettingField field) {
    switch (field) {
        case SettingField::microphone:
            if (!settings.isMicrophoneAvailable) {
                return tr("%1 has no microphone: it stays off.").arg(name);
            }
            // The two-argument arg fills both places in one pass, so a device name that itself
            // contains %2 is left as it is.
            return tr("%1 kept its microphone %2.").arg(name, onOff(settings.isMicrophoneEnabled));
        case SettingField::camera:
            if (!settings.isCameraAvailable) {
                return tr("%1 has no camera it can use: it stays off.").arg(name);
            }
            return tr("%1 kept its camera %2.").arg(name, onOff(settings.isCameraEnabled));
        case SettingField::flashlight:
            return tr("%1 kept its flashlight %2.").arg(name, onOff(settings.isFlashEnabled));
        case SettingField::mirror:
            return tr("%1 kept mirroring %2.").arg(name, onOff(settings.isMirrored));
        case SettingField::frameRate:
            return tr("%1 kept %2 frames a second.")
                .arg(name, settingValue(settings, SettingField::frameRate));
        case SettingField::zoom:
            return tr("%1 kept its zoom at %2.")
                .arg(name, settingValue(settings, SettingField::zoom));
        case SettingField::lens:
            return tr("%1 kept the lens %2.").arg(name, settingValue(settings, SettingField::lens));
        case SettingField::resolution:
            return tr("%1 kept the resolution %2.")
                .arg(name, settingValue(settings, SettingField::resolution));
    }
    return {};
}

// Both timers fire at most once per start. The lambdas capture this, and the connections end with
// the timers, which are members.
SettingRequestTracker::SettingRequestTracker(Report report) : report_(std::move(report)) {
    slow_.setSingleShot(true);
    slow_.setInterval(slowAfter);
    giveUp_.setSingleShot(true);
    giveUp_.setInterval(giveUpAfter);
    QObject::connect(&slow_, &QTimer::timeout, &slow_, [this] { stillWaiting(); });
    QObject::connect(&giveUp_, &QTimer::timeout, &giveUp_, [this] { giveUp(); });
}

// device.settings must already hold the wanted value, because it is recorded here as asked. A
// device without settings is ignored and any earlier request goes on.
void SettingRequestTracker::requested(const Device& device, SettingField field) {
    if (!device.settings) {
        return;
    }
    request_ = Request{device.id(), QString::fromStdString(device.settings->name), field,
                       settingValue(*device.settings, field)};
    // What was said of an earlier change is over.
    say({});
    // Starting a running timer restarts it, so a second change gets the full waiting time.
    slow_.start();
    giveUp_.start();
}

// The first settings from the requested device end the request, whichever field they changed. If
// "on" was asked for the flashlight and they say off, the refusal is reported; if they say on, an
// empty message clears any waiting text.
void SettingRequestTracker::answered(const Settings& settings, const std::string& deviceId) {
    if (!request_ || request_->deviceId != deviceId) {
        return;
    }
    // Copied because the reset destroys the original, and the request is closed before the
    // callback runs.
    const Request request = *request_;
    request_.reset();
    slow_.stop();
    giveUp_.stop();
    say(settingValue(settings, request.field) != request.asked
            ? refusalText(request.name, settings, request.field)
            : QString());
}

// Nobody is left to answer, so the request ends without a verdict; other devices leave it alone.
void SettingRequestTracker::disconnected(const std::string& deviceId) {
    if (request_ && request_->deviceId == deviceId) {
        request_.reset();
        slow_.stop();
        giveUp_.stop();
        say({});
    }
}

void SettingRequestTracker::say(const QString& message) {
    // Nothing to clear when nothing was said.
    if (message.isEmpty() && !said_) {
        return;
    }
    // Remembers whether a message is showing, so that an empty one is reported once to clear it
    // and not again.
    said_ = !message.isEmpty();
    report_(message);
}

// The request stays open and giveUp_ keeps running, so an answer can still replace this message.
void SettingRequestTracker::stillWaiting() {
    if (!request_) {
        return;
    }
    say(tr("Waiting for %1 to change %2…").arg(request_->name, fieldName(request_->field)));
}

// Once the request is dropped, a late answer or a disconnect finds nothing to match, and this
// message stays until the next requested call.
void SettingRequestTracker::giveUp() {
    if (!request_) {
        return;
    }
    const Request request = *request_;
    request_.reset();
    slow_.stop();
    say(tr("%1 has not answered: %2 may not have changed.")
            .arg(request.name, fieldName(request.field)));
}

}  // namespace lumivar

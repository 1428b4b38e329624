#include "tools/camera/testing/meeting_page.h"

#include <fstream>

#include "platform/system/effective_user.h"
#include "platform/testing/child_process.h"

namespace lumivar::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kResultTag = "LUMIVAR-RESULT ";

// Reads the camera's frames for three seconds after the first picture that is not black, and
// says when that picture came (milliseconds after getUserMedia was called), how many pictures
// came in those seconds over what time, and how many differed. VIDEO is replaced by the
// getUserMedia video constraints.
constexpr const char* kPage = R"(<!doctype html>
<html><body><script>
const say = (result) => console.log("LUMIVAR-RESULT " + JSON.stringify(result));
(async () => {
  try {
    // A session that has just started may not have handed the portal's remote the new camera
    // yet (the browser then finds no device): ask again for a while, and time the answered ask.
    let asked = 0, stream = null, notFound = 0;
    while (stream === null) {
      asked = performance.now();
      try {
        stream = await navigator.mediaDevices.getUserMedia({video: VIDEO});
      } catch (e) {
        if (e.name !== "NotFoundError" || ++notFound >= 40) throw e;
        await new Promise((resolve) => setTimeout(resolve, 250));
      }
    }
    const track = stream.getVideoTracks()[0];
    const reader = new MediaStreamTrackProcessor({track}).readable.getReader();
    let firstPicture = null, last = null, pictures = 0, blackBefore = 0, width = 0, height = 0;
    const distinct = new Set();
    for (;;) {
      const {value: frame, done} = await reader.read();
      if (done) break;
      const bytes = new Uint8Array(frame.allocationSize());
      await frame.copyTo(bytes);
      const luma = frame.codedWidth * frame.codedHeight;
      let brightest = 0, hash = 0;
      for (let i = 0; i < luma; i += 97) {
        brightest = Math.max(brightest, bytes[i]);
        hash = (hash * 31 + bytes[i]) >>> 0;
      }
      width = frame.displayWidth;
      height = frame.displayHeight;
      frame.close();
      const now = performance.now();
      // Black as the service sends it while no picture has come; a dark picture with a bright
      // figure (as Chromium's fake camera draws) is a picture.
      if (brightest <= 24) {
        if (firstPicture === null) ++blackBefore;
        continue;
      }
      if (firstPicture === null) firstPicture = now;
      if (now - firstPicture > 3000) break;
      last = now;
      ++pictures;
      distinct.add(hash);
    }
    track.stop();
    say({label: track.label, firstPictureAfter: firstPicture - asked, blackBefore, notFound,
         pictures, seconds: (last - firstPicture) / 1000, distinct: distinct.size, width, height});
  } catch (e) {
    say({error: e.name + ": " + e.message});
  }
})();
</script></body></html>
)";

std::string pageFor(MeetingRequest request) {
    std::string page = kPage;
    const std::string video = "{width: " + std::to_string(request.width) +
                              ", height: " + std::to_string(request.height) + "}";
    page.replace(page.find("VIDEO"), 5, video);
    return page;
}

}  // namespace

Expected<nlohmann::json> measureCameraInChromium(const std::vector<std::string>& environment,
                                                 const fs::path& folder, MeetingRequest request,
                                                 std::chrono::milliseconds patience) {
    const fs::path page = folder / "camera.html";
    std::ofstream(page) << pageFor(request);
    std::vector<std::string> args = {
        "--headless",
        "--enable-features=WebRtcPipeWireCamera",
        // Grants the page's camera request as a user's click would.
        "--use-fake-ui-for-media-stream",
        "--user-data-dir=" + (folder / "chromium-profile").string(),
        "--enable-logging=stderr",
        "--v=0",
        "file://" + page.string(),
    };
    if (hasAdministratorRights()) {
        args.insert(args.begin(), "--no-sandbox");  // its sandbox refuses to run as root
    }
    ChildProcess browser("chromium", args, environment, true);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string said;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto line = browser.readLine(patience);
        if (!line) {
            break;
        }
        const size_t tag = line->find(kResultTag);
        if (tag == std::string::npos) {
            said += *line + "\n";
            continue;
        }
        // The console line: "LUMIVAR-RESULT {...}", source: file:///... (N)
        const size_t begin = tag + std::string(kResultTag).size();
        const size_t end = line->rfind("\", source:");
        if (end == std::string::npos || end < begin) {
            said += *line + "\n";
            break;
        }
        browser.terminate();
        return nlohmann::json::parse(line->substr(begin, end - begin), nullptr, false);
    }
    browser.terminate();
    return Unexpected("the page said nothing; the browser said:\n" + said);
}

double measuredRate(const nlohmann::json& result) {
    const double seconds = result.value("seconds", 0.0);
    if (seconds <= 0) {
        return 0;
    }
    return (result.value("pictures", 0) - 1) / seconds;
}

}  // namespace lumivar::testing

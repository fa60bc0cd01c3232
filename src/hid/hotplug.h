// Device arrival and removal notifications.
#pragma once

#include <functional>
#include <string>

struct HotplugEvent {
    bool arrival = false;  // true: interface arrived; false: removed
    std::string path;      // Windows-form interface path (see HidInterfaceInfo::path)
};

using HotplugSink = std::function<void(const HotplugEvent&)>;

class IHotplugSource {
public:
    virtual ~IHotplugSource() = default;
    // Starts delivering events to `sink`. The sink may be called from a thread of the
    // source's own; the front end moves the event to the window thread.
    virtual bool Start(HotplugSink sink) = 0;
    // Stops delivery; when it returns, the sink is not called any more.
    virtual void Stop() = 0;
};

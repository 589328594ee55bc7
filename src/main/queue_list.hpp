#pragma once

#include "smashrequest/queue.hpp"

#include <memory>
#include <vector>

// The board's list of stream queues. Once stored it is never changed, so
// the main loop and the layout thread share it by its pointer.
using QueueList = std::vector<smashrequest::VuvadQueue>;
using QueueListPtr = std::shared_ptr<const QueueList>;

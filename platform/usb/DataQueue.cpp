/*
 * Passes variable-sized entries from a writer to a reader through a ring of bytes that starts
 * behind the queue's own header. IODataQueueInitialize must run first. After that
 * IODataQueueEnqueue moves only tail and IODataQueueDequeue moves only head, so one writer and one
 * reader need no lock. Equal offsets mean an empty queue, and both offsets stay multiples of 4.
 */
#include <cstring>

#include "IOKitUserClient.h"

namespace platform {

namespace {
UInt32 Load(const UInt32* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void Store(UInt32* word, UInt32 value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }
UInt32 Rounded(UInt32 size) { return (size + 3u) & ~3u; }
UInt8* Area(IODataQueueMemory* queue) { return reinterpret_cast<UInt8*>(queue) + DATA_QUEUE_MEMORY_HEADER_SIZE; }

// Where the entry at head starts (after a wrap) and its size; false when they lead outside.
bool Locate(IODataQueueMemory* queue, UInt32 head, UInt32& offset, UInt32& size) {
    const UInt32 area = queue->queueSize;
    if (head >= area || head % 4)
        return false;
    offset = head;
    if (area - offset < DATA_QUEUE_ENTRY_HEADER_SIZE) {
        offset = 0;  // no room for a header: the writer went on at the start
    } else {
        std::memcpy(&size, Area(queue) + offset, 4);
        // Summed in 64 bits, as a huge size would wrap in 32 bits and pass.
        if (UInt64(size) + DATA_QUEUE_ENTRY_HEADER_SIZE > area - offset)
            offset = 0;  // the entry did not fit before the end
    }
    if (area < DATA_QUEUE_ENTRY_HEADER_SIZE)
        return false;
    std::memcpy(&size, Area(queue) + offset, 4);
    return UInt64(size) + DATA_QUEUE_ENTRY_HEADER_SIZE <= area - offset;
}
}  // namespace

mach_port_t IODataQueueAllocateNotificationPort() { return MachPortCreate(); }

bool IODataQueueDataAvailable(IODataQueueMemory* queue) {
    return queue && Load(&queue->head) != Load(&queue->tail);
}

IOReturn IODataQueueDequeue(IODataQueueMemory* queue, void* data, UInt32* dataSize) {
    if (!queue || (data && !dataSize))
        return kIOReturnBadArgument;
    const UInt32 head = Load(&queue->head);
    const UInt32 tail = Load(&queue->tail);
    if (head == tail)
        return kIOReturnUnderrun;
    UInt32 offset = 0, size = 0;
    if (!Locate(queue, head, offset, size))
        return kIOReturnError;
    if (data) {
        // Head stays put when the buffer is too small, so the caller can retry with the size
        // reported. A null data skips the copy and drops the entry.
        if (size > *dataSize) {
            *dataSize = size;
            return kIOReturnNoSpace;
        }
        std::memcpy(data, Area(queue) + offset + DATA_QUEUE_ENTRY_HEADER_SIZE, size);
        *dataSize = size;
    }
    UInt32 next = offset + DATA_QUEUE_ENTRY_HEADER_SIZE + Rounded(size);
    if (next >= queue->queueSize)
        next = 0;
    // Moved only after the copy, since the writer may reuse the space at once.
    Store(&queue->head, next);
    return kIOReturnSuccess;
}

void IODataQueueInitialize(IODataQueueMemory* queue, size_t bytes) {
    std::memset(queue, 0, bytes);
    queue->queueSize = UInt32((bytes - DATA_QUEUE_MEMORY_HEADER_SIZE) & ~size_t(3));
}

IOReturn IODataQueueEnqueue(IODataQueueMemory* queue, const void* data, UInt32 size) {
    const UInt32 area = queue->queueSize;
    const UInt32 head = Load(&queue->head);
    const UInt32 tail = Load(&queue->tail);
    const UInt64 need = UInt64(DATA_QUEUE_ENTRY_HEADER_SIZE) + Rounded(size);
    UInt32 at = tail;
    if (tail >= head) {
        // Free: from tail to the end, and from 0 to head (one byte kept so full != empty).
        if (need > area - tail) {
            if (need >= head)
                return kIOReturnNoSpace;
            // With a 4-byte header, an area of 32, tail 24 and size 8, need is 12 but 8 bytes are
            // left. The size goes to 24, Locate sees 12 > 8 there, and both sides go on at 0.
            if (area - tail >= DATA_QUEUE_ENTRY_HEADER_SIZE)
                std::memcpy(Area(queue) + tail, &size, 4);  // tells the reader to wrap
            at = 0;
        } else if (need == area - tail && head == 0) {
            return kIOReturnNoSpace;
        }
    } else if (need >= UInt64(head - tail)) {
        return kIOReturnNoSpace;
    }
    std::memcpy(Area(queue) + at, &size, 4);
    if (size)
        std::memcpy(Area(queue) + at + DATA_QUEUE_ENTRY_HEADER_SIZE, data, size);
    UInt32 next = UInt32(at + need);
    if (next >= area)
        next = 0;
    // Published last, so a reader that sees the new tail also sees the whole entry.
    Store(&queue->tail, next);
    return kIOReturnSuccess;
}

}  // namespace platform

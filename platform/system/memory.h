#pragma once
// Memory the allocator keeps after a burst of work (thousands of connections that came and
// went, each with its buffers and TLS state) goes back to the system here. The allocator
// keeps freed memory for reuse, and pieces still in use scattered over it keep whole pages
// of it; giving back what is free of whole pages brings a long-running console back near its
// idle size. A walk over the heap: a few milliseconds, so not on every free.

namespace corvela {

// Gives memory the allocator holds but does not use back to the system.
void ReleaseFreeMemory();

} // namespace corvela

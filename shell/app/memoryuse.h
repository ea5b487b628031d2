#pragma once

// How the C library keeps memory that the program has freed. Called once at the start of `main`,
// before any thread exists; benchmarks that measure the program's services call it the same way.
namespace MemoryUse {

// Lets each allocator arena keep up to 1 MiB of freed memory at its top instead of handing it back
// to the system as soon as 128 KiB lie free, and serves blocks below 512 KiB from the arenas. Without
// it glibc returns zlib's deflate state (some 256 KiB, made and freed for every entry a zip packing
// writes) to the system after each entry, then faults and zeroes it again for the next one: four
// `madvise` calls per entry, each flushing the TLBs of other CPUs. The bound is fixed, where glibc's
// own adjustment would let it grow to 64 MiB per arena after large blocks.
void keepFreedMemoryBounded();

} // namespace MemoryUse

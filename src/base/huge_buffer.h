// Memory for millions of records: mapped on its own and advised to use huge pages where the
// system has them, since touching a fresh small page costs a fault each, and with a million
// objects those faults were most of the time spent reading and indexing. Smaller blocks, and
// systems without the advice, use the ordinary heap. The memory is not initialised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vantrel {

template <typename T>
struct HugePageAllocator;

class HugeBuffer {
  public:
    static constexpr size_t kHugePage = size_t(2) << 20;

    HugeBuffer() = default;
    // At least `bytes`; a mapped block is rounded up to whole huge pages (usable() says how
    // much). Throws std::bad_alloc when there is no memory.
    explicit HugeBuffer(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (bytes >= kHugePage) {
            mapped_ = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            data_ = map_aligned(mapped_);
            if (data_ != nullptr) {
                usable_ = mapped_;
                return;
            }
            mapped_ = 0;
        }
#endif
        data_ = ::operator new(bytes);
        usable_ = bytes;
    }
    HugeBuffer(HugeBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          usable_(std::exchange(other.usable_, 0)),
          mapped_(std::exchange(other.mapped_, 0)) {}
    HugeBuffer& operator=(HugeBuffer&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            usable_ = std::exchange(other.usable_, 0);
            mapped_ = std::exchange(other.mapped_, 0);
        }
        return *this;
    }
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;
    ~HugeBuffer() {
        release();
    }

    void* data() const {
        return data_;
    }
    size_t usable() const {
        return usable_;
    }

  private:
    template <typename T>
    friend struct HugePageAllocator;

    void release() {
        if (data_ == nullptr) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (mapped_ != 0) {
            munmap(data_, mapped_);
            data_ = nullptr;
            return;
        }
#endif
        ::operator delete(data_);
        data_ = nullptr;
    }

#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // `bytes` (whole huge pages) aligned to a huge page and advised to use them; null when the
    // system refuses. The slack mapped for the alignment is given back at once, so the
    // process's address space grows by the block only.
    static void* map_aligned(size_t bytes) {
        void* mapped = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return nullptr;
        const auto begin = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t aligned = (begin + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
        if (aligned > begin) munmap(mapped, aligned - begin);
        const uintptr_t tail = begin + bytes + kHugePage - (aligned + bytes);
        if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
        // Only advice: where huge pages are off the block stays in small pages.
        madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
    }
#endif

    void* data_ = nullptr;
    size_t usable_ = 0;
    size_t mapped_ = 0;  // 0: from the heap
};

// The standard containers' allocator for arrays of millions of records: a block of a huge page or
// more is mapped as HugeBuffer maps one, smaller blocks come from the heap. Whether a block was
// mapped follows from its size alone, so handing it back needs nothing stored beside it.
template <typename T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (count >= kMappedCount) {
            // The block and its alignment slack must fit a size_t.
            if (count > (SIZE_MAX - 2 * HugeBuffer::kHugePage) / sizeof(T))
                throw std::bad_array_new_length();
            void* block = HugeBuffer::map_aligned(mapped_bytes(count));
            if (block == nullptr) throw std::bad_alloc();
            return static_cast<T*>(block);
        }
#endif
        return std::allocator<T>().allocate(count);
    }
    void deallocate(T* block, size_t count) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (count >= kMappedCount) {
            munmap(block, mapped_bytes(count));
            return;
        }
#endif
        std::allocator<T>().deallocate(block, count);
    }

    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }

  private:
    static constexpr size_t kMappedCount = (HugeBuffer::kHugePage + sizeof(T) - 1) / sizeof(T);
    static size_t mapped_bytes(size_t count) {
        return (count * sizeof(T) + HugeBuffer::kHugePage - 1) / HugeBuffer::kHugePage *
               HugeBuffer::kHugePage;
    }
};

template <typename T>
using HugeVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace vantrel

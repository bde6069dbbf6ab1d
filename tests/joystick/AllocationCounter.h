// Counts the allocations through operator new made while a counter lives,
// to show that a piece of code allocates nothing.
#ifndef JOYSTICK_ALLOCATION_COUNTER_H
#define JOYSTICK_ALLOCATION_COUNTER_H

namespace joytest {

class AllocationCounter {
 public:
  AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  ~AllocationCounter();
  int count() const;

 private:
  int start_;
};

}  // namespace joytest

#endif

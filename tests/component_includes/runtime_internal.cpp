#include <rtm/InPort.h>
#include <rtm/detail/RingBuffer.h>

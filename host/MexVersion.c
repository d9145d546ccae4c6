/* The host asks every Linux module which release built it and which API it
 * targets before calling it. */
#include <stdint.h>

__attribute__((visibility("default"))) void mexfilerequiredapiversion(uint32_t* builtByRelease,
                                                                      uint32_t* targetApiVersion) {
  *builtByRelease = 0x2017A; /* 131450 */
  *targetApiVersion = 0;
}

/* Helpers shared by example plug-ins, shipped as a library beside them. */
#ifndef PLUMO_HOOKUTIL_H
#define PLUMO_HOOKUTIL_H

/* `value` limited to a sample's range 0..255. */
int HookClampSample(int value);

#endif

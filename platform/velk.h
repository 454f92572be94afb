/* libvelk, the base platform library: system, screen, input, sound, clock,
 * files, containers, network, text and MD5. One header per area; this one
 * includes them all. */
#ifndef VELK_H
#define VELK_H

#include "platform/sys.h"
#include "platform/clock.h"
#include "platform/fb.h"
#include "platform/input.h"
#include "platform/sound.h"
#include "platform/file.h"
#include "platform/container.h"
#include "platform/net.h"
#include "platform/text.h"
#include "platform/md5.h"

#endif

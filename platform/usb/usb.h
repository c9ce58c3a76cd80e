// The USB driver stack as the driver sees it: descriptors, URBs, internal device-control
// requests and the USB driver library.
#pragma once

#include "platform/kernel/io.h"
#include "platform/usb/urb.h"
#include "platform/usb/usb_descriptors.h"
#include "platform/usb/usbdlib.h"

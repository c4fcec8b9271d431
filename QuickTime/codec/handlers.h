// The selector handlers of the codec component and the helpers around them.
#pragma once

#include "QuickTime/codec/globals.h"

extern "C" __attribute__((visibility("default"))) ComponentResult ZunikXCDComponentDispatch(
    ComponentParameters* params, Handle storage);

ComponentResult ZunikXCDOpen(ZunikXCDGlobals* storage, ComponentInstance self);
ComponentResult ZunikXCDClose(ZunikXCDGlobals* storage, ComponentInstance self);
ComponentResult ZunikXCDCanDo(ZunikXCDGlobals* storage, int16_t selector);
ComponentResult ZunikXCDVersion(ZunikXCDGlobals* storage);
ComponentResult ZunikXCDRegister(ZunikXCDGlobals* storage);
ComponentResult ZunikXCDTarget(ZunikXCDGlobals* storage, ComponentInstance target);

ComponentResult ZunikXCDGetCodecInfo(ZunikXCDGlobals* storage, CodecInfo* info);
ComponentResult ZunikXCDGetCompressionTime(ZunikXCDGlobals* storage, PixMapHandle src, const Rect* srcRect,
                                           int16_t depth, CodecQ* spatialQuality, CodecQ* temporalQuality,
                                           uint32_t* time);
ComponentResult ZunikXCDGetMaxCompressionSize(ZunikXCDGlobals* storage, PixMapHandle src, const Rect* srcRect,
                                              int16_t depth, CodecQ quality, int32_t* size);
ComponentResult ZunikXCDBusy(ZunikXCDGlobals* storage, ImageSequence sequence);
ComponentResult ZunikXCDRequestGammaLevel(ZunikXCDGlobals* storage, Fixed srcGammaLevel, Fixed dstGammaLevel,
                                          int32_t* codecCanMatch);
ComponentResult ZunikXCDGetSourceDataGammaLevel(ZunikXCDGlobals* storage, Fixed* sourceDataGammaLevel);

ComponentResult ZunikXCDGetSettings(ZunikXCDGlobals* storage, Handle settings);
ComponentResult ZunikXCDSetSettings(ZunikXCDGlobals* storage, Handle settings);
// The component's default settings: the library's defaults with the log in
// the user's Preferences folder. The result of FUMakePrefCPath.
OSErr myPrefs_Reset(Prefs* prefs);
// Runs the settings dialog on a copy of the handle's settings and writes the
// result back into the handle (the normalised settings it came with after a
// cancel): 0, -108 when the component's resource file cannot be opened (an
// empty handle has received the defaults then), or the Memory Manager's
// error for a handle that cannot be locked or resized, which is then
// written nothing. The instance's own settings do not change; the current
// resource file and port are restored.
ComponentResult ZunikXCDRequestSettings(ZunikXCDGlobals* storage, Handle settings, Rect* rect,
                                        ModalFilterUPP filterProc);
// Runs the settings dialog on a copy of prefs, copied back after OK; the
// dialog's result. Nothing calls it.
OSErr HandleSettingDialog(Prefs* prefs, ModalFilterUPP filterProc, int16_t resFile);

// Cancels the scheduled blits of the queue; with complete, each is completed
// with -1. Its frame is released and the entry freed.
void BlitQ_Flush(ZunikXCDGlobals* storage, Boolean complete);

// The QuickTime version ('qtim'), 0 when unknown. Nothing calls it.
int32_t GetQTVersion();
// -43 when the library is missing, else 0. Nothing calls it.
ComponentResult TestLibquorPresence();

// The handler table entry of a selector, or null when it has none.
const ComponentFunction* ZunikXCDHandlerFor(int16_t selector);

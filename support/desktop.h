// Desktop helpers: idle check, process priority and windows found by title.
#pragma once

#include <jni.h>

#include <cstdint>

namespace sonorix {

// 1 idle longer than idleSeconds (unsigned), 0 not, -1 last input unknown.
int32_t idleCheck(int32_t idleSeconds);

// Sets the process priority class unless it equals the last one requested.
bool setProcessPriority(int32_t requestedClass);

int64_t findWindow(JNIEnv* env, jbyteArray title, int32_t titleLength);
int32_t showWindow(JNIEnv* env, jbyteArray title, int32_t titleLength, int32_t showCommand);
int32_t setWindowLong(JNIEnv* env, jbyteArray title, int32_t titleLength, int32_t index, int64_t value);
int32_t setWindowPos(JNIEnv* env, jbyteArray title, int32_t titleLength, int32_t x, int32_t y,
                     int32_t width, int32_t height, int32_t flags);
int32_t moveWindow(JNIEnv* env, jbyteArray title, int32_t titleLength, int32_t x, int32_t y,
                   int32_t width, int32_t height);
int32_t setParent(JNIEnv* env, jbyteArray childTitle, int32_t childTitleLength, jbyteArray parentTitle,
                  int32_t parentTitleLength);

}  // namespace sonorix

// Included by files that use PipeWire's SPA macros (spa_strerror, the pod
// builders): they expand to GNU statement expressions and C compound
// literals, which clang's -Wpedantic reports in our code; GCC accepts them
// as extensions of its own.
#pragma once

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#pragma clang diagnostic ignored "-Wc99-extensions"
#endif

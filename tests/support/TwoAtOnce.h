#pragma once
// Two callers at once: AWork(0) and AWork(1) on threads of their own, started together and both
// joined. What either raised comes back as its message (empty for a caller that finished), so a
// test can assert on both after the threads are gone.
#include <QString>

#include <array>
#include <exception>
#include <functional>
#include <thread>

inline std::array<QString, 2> RunTwoAtOnce(const std::function<void(int)>& AWork)
{
    std::array<QString, 2> errors;
    auto guarded = [&](int AIndex) {
        try {
            AWork(AIndex);
        } catch (const std::exception& e) {
            errors[AIndex] = QString::fromUtf8(e.what());
        }
    };
    std::thread first(guarded, 0);
    std::thread second(guarded, 1);
    first.join();
    second.join();
    return errors;
}

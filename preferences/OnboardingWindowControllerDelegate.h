#pragma once

namespace tarnwick {

// Told once when the onboarding window closes, by its last Next or its close button. The
// shell's answer records that the window was shown.
class OnboardingWindowControllerDelegate {
public:
    virtual ~OnboardingWindowControllerDelegate() = default;
    virtual void onboardingWindowClosed() = 0;
};

} // namespace tarnwick

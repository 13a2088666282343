// The service link as the copy windows and their commands use it. The link is built twice (the
// copy build for Mirrorpad, the factory build for Factorypad); the windows and commands are built
// once and reach either build through this interface. Standard library only.
#pragma once

#include <LinkEnvironment.h>

#include <string>

namespace tastra::copy {

class CopyLink {
public:
    virtual ~CopyLink() = default;

    virtual bool DriverLoaded() const = 0;
    // The last failure; never cleared by a success.
    virtual const std::string& LinkErrorText() const = 0;
    // The program folder with a trailing "/", known once the service is bound.
    virtual const std::string& ProgramFolder() const = 0;
    virtual link::MessageId ControlMessage() const = 0;
    // The last KeepCompareCopy succeeded: a comparison has its copy of the source.
    virtual bool CompareCopyKept() const = 0;

    virtual bool BindService(link::OwnerRef owner, link::ProgressBarRef progressBar) = 0;
    virtual bool LoadPortDriver() = 0;
    virtual void EnableProgress(bool on) = 0;
    virtual void HandleServiceReply(link::WParam code, link::LParam value) = 0;
    virtual void CloseService() = 0;

    virtual bool IdentifyKeypad(std::string& identityText) = 0;
    virtual bool ReadKeypad(std::string& statusText) = 0;
    // The copy build sets or clears the keyboard protection first; the factory build has no
    // protection step and writes the data file unchanged, whatever `protect` says.
    virtual bool WriteKeypad(bool protect) = 0;

    virtual bool DecodeIdentity(std::string& identityText, const std::string& fileName,
                                bool fromCapture) = 0;
    virtual bool OpenDataFile(std::string& fileName) = 0;
    // False without a question in the factory build, which has no save.
    virtual bool SaveDataFile(std::string& fileName) = 0;

    virtual bool KeepCompareCopy() = 0;
    virtual bool CompareWithCopy(bool& passed) = 0;
    virtual bool RestoreFromCompareCopy() = 0;
};

// One build of the service link behind CopyLink. A template, so that this header needs neither
// build's declaration: each program instantiates it with the build it links.
template <class Link> class LinkAdapter final : public CopyLink {
public:
    explicit LinkAdapter(Link& link) : link_(link) {}

    bool DriverLoaded() const override { return link_.DriverLoaded; }
    const std::string& LinkErrorText() const override { return link_.LinkErrorText; }
    const std::string& ProgramFolder() const override { return link_.ProgramFolder; }
    link::MessageId ControlMessage() const override { return link_.ControlMessage; }
    bool CompareCopyKept() const override { return link_.CompareCopyKept; }

    bool BindService(link::OwnerRef owner, link::ProgressBarRef progressBar) override {
        return link_.BindService(owner, progressBar);
    }
    bool LoadPortDriver() override { return link_.LoadPortDriver(); }
    void EnableProgress(bool on) override { link_.EnableProgress(on); }
    void HandleServiceReply(link::WParam code, link::LParam value) override {
        link_.HandleServiceReply(code, value);
    }
    void CloseService() override { link_.CloseService(); }

    bool IdentifyKeypad(std::string& identityText) override {
        return link_.IdentifyKeypad(identityText);
    }
    bool ReadKeypad(std::string& statusText) override { return link_.ReadKeypad(statusText); }
    bool WriteKeypad(bool protect) override {
        if constexpr (requires { link_.WriteKeypad(protect); })
            return link_.WriteKeypad(protect);
        else
            return link_.WriteKeypad();
    }

    bool DecodeIdentity(std::string& identityText, const std::string& fileName,
                        bool fromCapture) override {
        return link_.DecodeIdentity(identityText, fileName, fromCapture);
    }
    bool OpenDataFile(std::string& fileName) override { return link_.OpenDataFile(fileName); }
    bool SaveDataFile(std::string& fileName) override {
        if constexpr (requires { link_.SaveDataFile(fileName); })
            return link_.SaveDataFile(fileName);
        else
            return false;
    }

    bool KeepCompareCopy() override { return link_.KeepCompareCopy(); }
    bool CompareWithCopy(bool& passed) override { return link_.CompareWithCopy(passed); }
    bool RestoreFromCompareCopy() override { return link_.RestoreFromCompareCopy(); }

private:
    Link& link_;
};

} // namespace tastra::copy

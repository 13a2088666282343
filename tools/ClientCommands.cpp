#include "ClientCommands.h"

#include <ServiceLink.h>
#include <Station.h>
#include <SystemEnvironment.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tastra::tools {

namespace {

// The user side of the link on a terminal: the file dialogs answer with the names given on the
// command line, boxes go to standard output, progress to standard error. Nobody can be asked,
// so a question is answered No, the safe answer for every question the link asks.
class ConsoleEnvironment final : public link::SystemEnvironment {
public:
    ConsoleEnvironment(station::Station& station, bool json)
        : SystemEnvironment(station, link::RunningProgramFile()), json_(json) {}

    // The name the next file dialog answers with.
    std::optional<std::string> NextFile;
    std::vector<std::string> Messages;

    void Beep() override {}
    void SetBusyCursor(bool) override {}
    void ShowMessage(link::OwnerRef, const std::string& text) override { Say(text); }
    bool AskYesNo(const std::string&, const std::string& text) override {
        Say(text + " No");
        return false;
    }
    std::optional<std::string> ChooseOpenFile(link::OwnerRef, const std::string&,
                                              const std::string&, const std::string&) override {
        return std::exchange(NextFile, std::nullopt);
    }
    std::optional<std::string> ChooseSaveFile(link::OwnerRef, const std::string&,
                                              const std::string&, const std::string&) override {
        return std::exchange(NextFile, std::nullopt);
    }
    void SetProgressHint(link::ProgressBarRef, const std::string&) override {}
    void SetProgressPosition(link::ProgressBarRef, int percent) override {
        std::cerr << "progress " << percent << "%\n";
    }

    void Say(const std::string& text) {
        Messages.push_back(text);
        if (!json_)
            std::cout << text << std::endl;
    }

private:
    bool json_;
};

struct Options {
    std::string file;
    bool json = false;
    bool protect = false;
    bool unprotect = false;
    bool noVerify = false;
    std::string backup;
};

// One command's connection to Padlink and what it reports.
class Session {
public:
    Session(const std::filesystem::path& stationFolder, const Options& options, const char* name)
        : station_(stationFolder), env_(station_, options.json), link_(env_),
          json_(options.json) {
        result_["command"] = name;
        // The client's own window, through which Padlink's replies reach the link.
        station_.CreateWindow("Tastra client", [this](station::MessageId msg, station::WParam w,
                                                      station::LParam l) -> station::LResult {
            if (link_.ControlMessage != 0 && msg == link_.ControlMessage)
                link_.HandleServiceReply(w, l);
            return 0;
        });
    }
    ~Session() { link_.CloseService(); }

    link::ServiceLink& Link() { return link_; }
    ConsoleEnvironment& Env() { return env_; }

    // Records a result line: printed at once as text, or kept for the JSON object.
    void Report(const std::string& key, const std::string& value) {
        result_[key] = value;
        if (!json_)
            std::cout << key << ": " << value << std::endl;
    }

    // Binds once and loads the driver, as the windows' commands prepare the link.
    bool Prepare() {
        if (!bound_) {
            bound_ = true;
            link_.BindService(nullptr, this);
        }
        link_.EnableProgress(false);
        if (!link_.DriverLoaded && !link_.LoadPortDriver())
            return Fail("Device Not Found");
        return true;
    }

    bool OpenFile(const std::string& file) {
        if (!bound_) {
            bound_ = true;
            if (!link_.BindService(nullptr, this))
                env_.Say(link_.LinkErrorText + "[Interface Initialization]");
        }
        env_.NextFile = file;
        std::string fileName;
        if (!link_.OpenDataFile(fileName))
            return Fail("Cannot open " + file);
        std::string identity;
        link_.DecodeIdentity(identity, fileName, false);
        Report("file", fileName);
        Report("source", identity);
        source_ = identity;
        return true;
    }

    // The attached keypad's identity; "" when it gave none. Read and Compare go on without one,
    // as the windows do, showing "Cannot identify Tastra" in its place.
    std::string Identify(const char* key) {
        std::string identity;
        if (!link_.IdentifyKeypad(identity))
            identity.clear();
        if (key)
            Report(key, identity.empty() ? "Cannot identify Tastra" : identity);
        return identity;
    }

    bool Read() {
        link_.EnableProgress(true);
        std::string status;
        if (!link_.ReadKeypad(status))
            return Fail("Read failed");
        Report("read", status);
        return true;
    }

    bool Save(const std::string& file, const char* key) {
        env_.NextFile = file;
        std::string fileName;
        if (!link_.SaveDataFile(fileName))
            return Fail("Cannot save " + file);
        Report(key, fileName);
        return true;
    }

    // Reads the keypad and compares it with the working data file, as the Compare command
    // does; the working data file holds the source again afterwards.
    std::optional<bool> Compare() {
        if (!link_.KeepCompareCopy()) {
            Fail("Cannot keep the comparison copy");
            return std::nullopt;
        }
        std::optional<bool> outcome;
        bool passed = false;
        if (Read()) {
            if (link_.CompareWithCopy(passed))
                outcome = passed;
            else
                Fail("Cannot compare");
        }
        if (!link_.RestoreFromCompareCopy()) {
            Fail("The source data could not be put back into the working data file");
            return std::nullopt;
        }
        if (outcome)
            Report("compare", *outcome ? "Pass" : "Fail");
        return outcome;
    }

    const std::string& Source() const { return source_; }

    bool Fail(const std::string& text) {
        result_["ok"] = false;
        result_["error"] = text;
        env_.Say(text);
        if (!link_.LinkErrorText.empty()) {
            result_["detail"] = link_.LinkErrorText;
            if (!json_)
                std::cout << "detail: " << link_.LinkErrorText << std::endl;
        }
        return false;
    }

    int Finish(int status) {
        if (!result_.contains("ok"))
            result_["ok"] = status == kExitOk;
        if (json_) {
            result_["messages"] = env_.Messages;
            std::cout << result_.dump(2) << std::endl;
        }
        return status;
    }

private:
    station::Station station_;
    ConsoleEnvironment env_;
    link::ServiceLink link_;
    bool json_;
    bool bound_ = false;
    std::string source_;
    nlohmann::ordered_json result_;
};

int Identify(Session& s, const Options& o) {
    if (!s.Prepare())
        return kExitFailed;
    const std::string identity = s.Identify(nullptr);
    if (identity.empty()) {
        s.Fail("Cannot identify Tastra");
        return kExitFailed;
    }
    if (o.json)
        s.Report("identity", identity);
    else
        std::cout << identity << std::endl; // alone on its line, for scripts
    return kExitOk;
}

int Read(Session& s, const Options& o) {
    if (!s.Prepare())
        return kExitFailed;
    s.Identify("identity"); // as Read Source, the read goes on without an identity
    if (!s.Read() || !s.Save(o.file, "saved"))
        return kExitFailed;
    return kExitOk;
}

int Write(Session& s, const Options& o) {
    if (!o.backup.empty()) {
        // The destination's own programming first, so that the user can undo the write.
        if (!s.Prepare())
            return kExitFailed;
        s.Identify("identity");
        if (!s.Read() || !s.Save(o.backup, "backup"))
            return kExitFailed;
    }
    if (!s.OpenFile(o.file) || !s.Prepare())
        return kExitFailed;
    const std::string destination = s.Identify(nullptr);
    if (destination.empty()) {
        s.Fail("Device Not Found");
        return kExitFailed;
    }
    if (!link::SameKeypadModel(s.Source(), destination)) {
        s.Report("identity", destination);
        s.Fail("Cannot overwrite existing macro, new macro is for another Tastra keyboard type");
        return kExitFailed;
    }
    s.Report("identity", destination);
    s.Link().EnableProgress(true);
    if (!s.Link().WriteKeypad(o.protect)) {
        s.Fail("No Device Found");
        return kExitFailed;
    }
    s.Report("written", o.protect ? "Keyboard Protect On" : "Keyboard Protect Off");
    if (o.noVerify)
        return kExitOk;
    const auto passed = s.Compare();
    if (!passed)
        return kExitFailed;
    return *passed ? kExitOk : kExitMismatch;
}

int Compare(Session& s, const Options& o) {
    if (!s.OpenFile(o.file) || !s.Prepare())
        return kExitFailed;
    s.Identify("identity");
    const auto passed = s.Compare();
    if (!passed)
        return kExitFailed;
    return *passed ? kExitOk : kExitMismatch;
}

} // namespace

void AddClientCommands(CLI::App& app, std::function<std::filesystem::path()> stationFolder) {
    auto options = std::make_shared<Options>();
    auto add = [&](const char* name, const char* help, auto job, bool takesFile) {
        CLI::App* cmd = app.add_subcommand(name, help);
        if (takesFile)
            cmd->add_option("FILE", options->file, "data file (.TSP)")->required();
        cmd->add_flag("--json", options->json, "print the result as one JSON object");
        cmd->callback([stationFolder, options, job, name] {
            Session session(stationFolder(), *options, name);
            const int status = session.Finish(job(session, *options));
            if (status != kExitOk)
                throw CLI::RuntimeError(status);
        });
        return cmd;
    };
    add("identify", "identify the attached keypad",
        [](Session& s, const Options& o) { return Identify(s, o); }, false);
    add("read", "read the attached keypad into FILE (.TSP added when FILE has no extension)",
        [](Session& s, const Options& o) { return Read(s, o); }, true);
    CLI::App* write = add(
        "write", "write FILE into the attached keypad of the same model, then verify it",
        [](Session& s, const Options& o) { return Write(s, o); }, true);
    auto* on = write->add_flag("--protect", options->protect, "switch keyboard protection on");
    auto* off = write->add_flag("--unprotect", options->unprotect,
                                "switch keyboard protection off (the default)");
    on->excludes(off);
    write->add_flag("--no-verify", options->noVerify, "do not read the keypad back to compare");
    write->add_option("--backup", options->backup,
                      "first save the keypad's own programming to this file");
    add("compare", "compare the attached keypad with FILE (exit 3 when it does not match)",
        [](Session& s, const Options& o) { return Compare(s, o); }, true);
}

} // namespace tastra::tools

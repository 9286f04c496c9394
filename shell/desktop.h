// The desktop around the window while jobs write drives: an inhibitor that keeps the session
// from suspending or logging out, the progress in the window's title and in the dock (the
// LauncherEntry signal that Ubuntu's dock, Dash to Dock and KDE's task manager draw), and one
// notification when a job ends while the user looks elsewhere. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>

#include "shell/handles.h"
#include "shell/host.h"

namespace shell::detail {

class Desktop {
  public:
    /// `title` is the window's own title, shown alone while no job runs; `applicationId` names
    /// the desktop entry ("<id>.desktop") for the dock, "" = no dock updates.
    Desktop(GtkApplication* application, GtkWindow* window, std::string title,
            std::string applicationId);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    void started(JobId id, const JobStart& job);
    void progressed(JobId id, int percent);
    void ended(JobId id, const JobEnd& end);

  private:
    struct Job;

    void holdSession(JobId id, Job& job, const std::string& reason);
    void release(Job& job);
    /// Shows the progress now when nothing was shown in the last quarter of a second, else at
    /// the end of it: the dock hears at most four updates a second.
    void showSoon();
    void showProgress();
    void notify(const JobEnd& end);
    static void windowGone(GtkWidget* widget, gpointer self);
    static void activeChanged(GObject* window, GParamSpec*, gpointer self);

    GtkApplication* application_;
    GtkWindow* window_;  // null once destroyed
    std::string title_;
    std::string launcherUri_;  // "application://<id>.desktop", or ""
    std::map<JobId, Job> jobs_;
    guint timer_ = 0;
    bool pending_ = false;  // progress changed since it was last shown
    bool urgent_ = false;   // the dock was asked for attention at a job's end
};

}  // namespace shell::detail

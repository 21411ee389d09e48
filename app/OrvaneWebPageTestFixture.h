// Test fixture of the wizard's online pages (tests only): the program's own pages in a wizard window
// on an installed product, the loopback fake of the web service trusted through the data folder's
// "openssl.crt", texts with parameters for the messages the tests read, and a service that never
// answers (it takes the connection and keeps silent until released).
#pragma once

#include "app/OrvaneWizardTestFixture.h"
#include "app/OrvaneWebCall.h"
#include "app/OrvaneWebService.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <sys/socket.h>
#include <thread>

// A plain TCP server that takes connections and says nothing until released: a client's TLS
// exchange stalls on it. Records whether the client closed its side meanwhile.
class OrvaneTestSilentService {
public:
    OrvaneTestSilentService()
        : m_server([this](CXTestConnection& connection) {
              m_connected = true;
              char buffer[4096];
              while (!m_released.load()) {
                  const ssize_t n = recv(connection.GetDescriptor(), buffer, sizeof(buffer), MSG_DONTWAIT);
                  if (n == 0) {
                      m_clientClosed = true;
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~OrvaneTestSilentService() { m_released = true; }
    std::string GetHost() const { return "localhost:" + std::to_string(m_server.GetPort()); }
    void Release() { m_released = true; }

    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_clientClosed{false};

private:
    std::atomic<bool> m_released{false};
    CXTestLoopbackServer m_server;
};

class OrvaneWebPageTest : public OrvaneWizardTest {
protected:
    void SetUp() override
    {
        OrvaneWizardTest::SetUp();
        OrvaneWindow::SetPageFactoryForTesting(nullptr);
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/openssl.crt", m_service.GetAuthorityPEM()));
        m_product = InstallProduct("com.example.product", false);
    }
    void TearDown() override
    {
        m_service.SetDripInterval(0);
        OrvaneWebService::SetExchangeDeadlineForTesting(0);
        OrvaneWizardTest::TearDown();
        // Detached requests end with their connections; let them finish before the services go.
        m_silent.Release();
        EXPECT_TRUE(TickUntil([] { return OrvaneWebCall::GetRunningWorkCountForTesting() == 0; }));
    }
    // Loads the texts after the configuration (loading it replaces them).
    void ConfigureWith(const std::string& config, const std::string& host)
    {
        Configure(config + "web-service-host \"" + host + "\"\n");
        CXLocalisedStringLoadPairs(nullptr, {{"$orvane_account_error", "error: $1"},
                                             {"$orvane_check_error", "check error: $1"},
                                             {"$orvane_check_invalid_target_1", "cannot open $1 ($2)"},
                                             {"$orvane_stream_name", "stream: $1"}});
    }
    void ConfigureOnline(const std::string& extra = "") { ConfigureWith(kOnlineConfig + extra, m_service.GetHost()); }

    // A window on the installed product, showing the page of that index.
    template <typename Page>
    Page* OpenOn(int32_t index)
    {
        m_window = OpenWindow();
        if (S(m_window->m_targetPath.AsString()) != m_product)
            (void)m_window->SetFilePath(CXFilePath(m_product.c_str()), true);
        m_window->SetPageIndex(index);
        return CurrentPage<Page>();
    }
    template <typename Page>
    Page* CurrentPage() const
    {
        return IsAlive(m_window) ? dynamic_cast<Page*>(m_window->GetCurrentPage()) : nullptr;
    }
    // Ticks until the condition holds (false after a generous limit).
    static bool TickUntil(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 2000; ++i) {
            CXMainTickForTesting::Tick();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    static void TickFor(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            CXMainTickForTesting::Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::vector<std::string> PromptTexts() const
    {
        std::vector<std::string> texts;
        for (const OrvanePromptRequest& request : m_prompts)
            texts.push_back(S(request.text));
        return texts;
    }
    static void Click(CXMessageTarget* page, CXMessageTarget* button)
    {
        CXMessage message("click", button);
        (void)page->Message(message);
    }

    OrvaneTestWebService m_service;
    OrvaneTestSilentService m_silent;
    std::string m_product;
    OrvaneWindow* m_window = nullptr;
};

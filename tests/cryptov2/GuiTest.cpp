// The certificate selection window and the PIN prompt, driven from inside the
// toolkit's loop on the test's (GUI) thread under Xvfb.
#include <FL/Fl.H>
#include <FL/Fl_Browser_.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Window.H>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>

#include "StoreFixture.h"
#include "SignerFixture.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoProfile.h"
#include "CryptoGui/CryptoGui.h"
#include "cryptov2/CryptoPrompts.h"
#include "support/DialogsThread.h"
#include "support/GuiTestSupport.h"

using namespace qvtest;

namespace {

using guitest::findButton;
using guitest::findWidget;

// The windows are driven once they have been up for a moment.
void whenShown(const std::string& title, std::function<void(Fl_Window*)> action) {
    guitest::whenShown(title, std::move(action), false, 0.3);
}

void screenshot(const std::string& name) {
    if (guitest::screenshot(name).empty()) ADD_FAILURE() << "screenshot " << name;
}

class CryptoDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!guitest::startDialogsThread()) GTEST_SKIP() << "no display";
        qv::crypto::installCryptoGui();
    }
    void TearDown() override {
        qv::crypto::installCryptoPrompts(nullptr);
    }

    TestPki pki = TestPki::trustedRoot();
    LogCapture log;
};

TEST_F(CryptoDialogs, SelectionWindowListsUsableCertificatesAndReturnsTheChosenOne) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    KeyPtr rsa = makeKey(KeyKind::Rsa);
    CertPtr first = pki.issueFor(key.get(), containerSignerSpec("Первый Подписант"), pki.root);
    CertPtr second = pki.issueFor(key.get(), containerSignerSpec("Второй Подписант"), pki.root);
    CertPtr foreign = issue(containerSignerSpec("RSA"), rsa.get(), nullptr, nullptr);
    for (X509* c : {first.get(), second.get(), foreign.get()}) addToStore("MY", c);

    int lines = -1;
    std::string details;
    whenShown("Выбор сертификата", [&](Fl_Window* w) {
        auto* list = static_cast<Fl_Hold_Browser*>(
            findWidget(w, [](Fl_Widget* x) { return dynamic_cast<Fl_Hold_Browser*>(x) != nullptr; }));
        ASSERT_NE(nullptr, list);
        lines = list->size();
        for (int i = 1; i <= list->size(); ++i)
            if (std::string(list->text(i)).find("Второй Подписант") == 0) list->value(i);
        list->do_callback();
        auto* info = static_cast<Fl_Multiline_Output*>(
            findWidget(w, [](Fl_Widget* x) { return dynamic_cast<Fl_Multiline_Output*>(x) != nullptr; }));
        details = info->value();
        screenshot("crypto_select_window");
        findButton(w, "OK")->do_callback();
    });
    ContextPtr chosen(CryptoV2::Instance()->selectCert(L"Выбор сертификата"));
    ASSERT_NE(nullptr, chosen);
    EXPECT_EQ(der(second.get()), chosen->encoded);
    EXPECT_EQ(2, lines);
    EXPECT_NE(std::string::npos, details.find("Кем выдан: Test Root CA"));
    EXPECT_NE(std::string::npos, details.find("Отпечаток: " + sha1Hex(second.get())));
    EXPECT_TRUE(log.contains("cert=" + base64(second.get()), 4));
}

TEST_F(CryptoDialogs, CancelledSelectionWindowReturnsNothing) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    addToStore("MY", pki.issueFor(key.get(), containerSignerSpec(), pki.root).get());
    whenShown("Выбор", [](Fl_Window* w) { findButton(w, "Отмена")->do_callback(); });
    EXPECT_EQ(nullptr, CryptoV2::Instance()->selectCert(L"Выбор"));
    EXPECT_FALSE(log.anyContains("cert="));
}

// Answers the PIN prompts in turn, recording each prompt text shown.
class PinAnswers {
public:
    explicit PinAnswers(std::vector<std::string> answers) : answers(std::move(answers)) { arm(); }
    std::vector<std::string> prompts;

private:
    void arm() {
        whenShown("Плагин RUR IZ", [this](Fl_Window* w) {
            std::string shown;
            for (int i = 0; i < w->children(); ++i)
                if (w->child(i)->label() && !dynamic_cast<Fl_Button*>(w->child(i)))
                    shown += w->child(i)->label();
            prompts.push_back(shown);
            auto* input = static_cast<Fl_Input*>(findWidget(
                w, [](Fl_Widget* x) { return x->visible() && dynamic_cast<Fl_Input*>(x) != nullptr; }));
            ASSERT_NE(nullptr, input);
            const std::string answer = answers[next++];
            input->value(answer.c_str());
            if (prompts.size() == 1) screenshot("crypto_pin_prompt");
            if (next < answers.size()) arm();
            findButton(w, "OK")->do_callback();
        });
    }
    std::vector<std::string> answers;
    size_t next = 0;
};

TEST_F(CryptoDialogs, PinPromptAsksAgainAfterAWrongPin) {
    Signer s = makeSigner(pki, KeyKind::Gost256, "prompted", "4242");
    PinAnswers answers({"1111", "4242"});
    std::string usedPin, container;
    EXPECT_NE(0u, CryptoV2::acquirePrivateKey(*s.context, nullptr, usedPin, container));
    EXPECT_EQ("4242", usedPin);
    ASSERT_EQ(2u, answers.prompts.size());
    // The labels of a message box also hold its icon's symbol.
    EXPECT_NE(std::string::npos, answers.prompts[0].find("Введите пин-код"));
    EXPECT_EQ(std::string::npos, answers.prompts[0].find("Неверный"));
    EXPECT_NE(std::string::npos, answers.prompts[1].find("Неверный пин. Введите пин-код"));
    for (const LoggedMessage& m : log.messages()) {
        EXPECT_EQ(std::string::npos, m.message.find("4242")) << m.message;
        EXPECT_EQ(std::string::npos, m.message.find("1111")) << m.message;
    }
}

TEST_F(CryptoDialogs, EmptyPinAnswerEndsTheLoop) {
    Signer s = makeSigner(pki, KeyKind::Gost256, "prompted", "4242");
    PinAnswers answers({""});
    const std::optional<CryptoException> e = acquireWithoutPin(*s.context);
    ASSERT_TRUE(e) << "no exception";
    EXPECT_EQ(convertFromUtf8("Крипто: Не введен пин-код"), e->what());
    EXPECT_EQ(0u, e->errorCode);
    EXPECT_EQ(1u, answers.prompts.size());
}

TEST_F(CryptoDialogs, DecryptionOnAWorkerAsksForThePinInTheGuiThread) {
    Signer s = makeSigner(pki, KeyKind::Gost256, "locked", "4242");
    HCERTSTORE my = qv::crypto::CertOpenSystemStoreByName("MY");
    ASSERT_TRUE(qv::crypto::CertAddCertificateContextToStore(my, s.context.get(),
                                                             qv::crypto::CERT_STORE_ADD_NEW, nullptr));
    std::vector<unsigned char> encrypted;
    CryptoV2::encrypt({'p', 'i', 'n'}, *s.context, encrypted);

    // The window is driven by this thread's toolkit loop while the worker waits for its answer.
    PinAnswers answers({"4242"});
    std::future<std::vector<unsigned char>> decrypted = std::async(std::launch::async, [&] {
        std::vector<unsigned char> data;
        CryptoV2::decrypt(encrypted, data);
        return data;
    });
    EXPECT_TRUE(guitest::pumpUntil(
        [&] { return decrypted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30));
    EXPECT_EQ((std::vector<unsigned char>{'p', 'i', 'n'}), decrypted.get());
    ASSERT_EQ(1u, answers.prompts.size());
    EXPECT_NE(std::string::npos, answers.prompts[0].find("Введите пин-код"));
}

TEST_F(CryptoDialogs, ProfileSelectionWithConfirmation) {
    Signer s = makeSigner(pki, KeyKind::Gost256, "chosen");
    HCERTSTORE my = qv::crypto::CertOpenSystemStoreByName("MY");
    ASSERT_TRUE(qv::crypto::CertAddCertificateContextToStore(my, s.context.get(), qv::crypto::CERT_STORE_ADD_NEW,
                                                           nullptr));

    int selections = 0;
    std::function<void()> armSelection = [&] {
        whenShown("Подпись", [&](Fl_Window* w) {
            ++selections;
            findButton(w, "OK")->do_callback();
        });
    };
    armSelection();
    // The first confirmation is declined: the selection opens again; the second is accepted.
    int confirmations = 0;
    std::function<void()> armConfirm = [&] {
        whenShown("Плагин RUR IZ", [&](Fl_Window* w) {
            ++confirmations;
            if (confirmations == 1) {
                armSelection();
                armConfirm();
                findButton(w, "Нет")->do_callback();
            } else {
                findButton(w, "Да")->do_callback();
            }
        });
    };
    armConfirm();
    CryptoProfile profile;
    profile.selectCert(L"Подпись", true, true);
    EXPECT_EQ(2, selections);
    EXPECT_EQ(2, confirmations);
    EXPECT_TRUE(profile.isVerified());
    EXPECT_EQ("007701234567_7701234567;1027700132195", profile.memberId());
}

}  // namespace

// Menu models, requests and responses, and certificate status checks, on their own.
#include <gtest/gtest.h>

#include "include/cef_menu_model.h"
#include "include/cef_request.h"
#include "include/cef_response.h"
#include "include/cef_ssl_info.h"
#include "src/browser/request_impl.h"

namespace {

// Items can be addressed by position (the At methods) or by command id, and the two must stay in
// step as items move.
TEST(MenuModel, ItemsByIndexAndByCommandId) {
  CefRefPtr<CefMenuModel> m = CefMenuModel::CreateMenuModel(nullptr);
  EXPECT_FALSE(m->IsSubMenu());
  EXPECT_TRUE(m->AddItem(1, "one"));
  EXPECT_TRUE(m->AddItem(3, "three"));
  // Inserting at 1 moves "three" to index 2. The separator then goes in at 0 and shifts everything
  // once more, giving separator, 1, 2, 3. That is why ids 2 and 3 are found at indexes equal to
  // their ids.
  EXPECT_TRUE(m->InsertCheckItemAt(1, 2, "two"));
  EXPECT_FALSE(m->InsertItemAt(9, 9, "past the end"));
  EXPECT_TRUE(m->InsertSeparatorAt(0));
  ASSERT_EQ(m->GetCount(), 4);
  EXPECT_EQ(m->GetTypeAt(0), MENUITEMTYPE_SEPARATOR);
  // A separator has no command, so -1 stands for "no id" here, just as GetIndexOf gives -1 for an
  // id that is absent.
  EXPECT_EQ(m->GetCommandIdAt(0), -1);
  EXPECT_EQ(m->GetIndexOf(2), 2);
  EXPECT_EQ(m->GetType(2), MENUITEMTYPE_CHECK);
  EXPECT_EQ(m->GetLabel(3).ToString(), "three");
  EXPECT_TRUE(m->SetLabel(3, "drei"));
  EXPECT_EQ(m->GetLabelAt(3).ToString(), "drei");
  EXPECT_TRUE(m->Remove(1));
  EXPECT_EQ(m->GetIndexOf(1), -1);
  // A second removal of the same id reports false, so the result tells whether an item was really
  // taken out.
  EXPECT_FALSE(m->Remove(1));
  EXPECT_FALSE(m->RemoveAt(10));
  // Out of range reads give the empty answers.
  EXPECT_EQ(m->GetTypeAt(-1), MENUITEMTYPE_NONE);
  EXPECT_EQ(m->GetGroupIdAt(99), -1);
  EXPECT_FALSE(m->IsVisibleAt(99));
  EXPECT_EQ(m->GetSubMenuAt(0), nullptr);
  EXPECT_TRUE(m->Clear());
  EXPECT_EQ(m->GetCount(), 0);
}

TEST(MenuModel, SubMenusRadioGroupsAndAccelerators) {
  CefRefPtr<CefMenuModel> m = CefMenuModel::CreateMenuModel(nullptr);
  // AddSubMenu hands back the child model, and GetSubMenu must later return that very object,
  // which the pointer comparison below checks.
  CefRefPtr<CefMenuModel> sub = m->AddSubMenu(5, "More");
  ASSERT_TRUE(sub.get());
  EXPECT_TRUE(sub->IsSubMenu());
  EXPECT_TRUE(sub->AddRadioItem(6, "r", 4));
  EXPECT_EQ(m->GetSubMenu(5).get(), sub.get());
  EXPECT_EQ(m->GetSubMenuAt(0)->GetGroupId(6), 4);
  // The group id is changed by command id and read by index. Both reach the same item, which now
  // answers 8 instead of 4.
  EXPECT_TRUE(sub->SetGroupId(6, 8));
  EXPECT_EQ(sub->GetGroupIdAt(0), 8);

  int key = 0;
  // shift and alt start true and must come back false, which shows that GetAcceleratorAt really
  // writes its out parameters.
  bool shift = true, ctrl = true, alt = true;
  EXPECT_FALSE(m->HasAccelerator(5));
  EXPECT_FALSE(m->GetAccelerator(5, key, shift, ctrl, alt));
  EXPECT_TRUE(m->SetAccelerator(5, 'K', false, true, false));
  EXPECT_TRUE(m->HasAcceleratorAt(0));
  EXPECT_TRUE(m->GetAcceleratorAt(0, key, shift, ctrl, alt));
  EXPECT_EQ(key, 'K');
  EXPECT_FALSE(shift);
  EXPECT_TRUE(ctrl);
  EXPECT_FALSE(alt);
  EXPECT_TRUE(m->RemoveAccelerator(5));
  EXPECT_FALSE(m->HasAccelerator(5));

  EXPECT_TRUE(m->SetEnabled(5, false));
  EXPECT_FALSE(m->IsEnabled(5));
  EXPECT_TRUE(m->SetVisibleAt(0, false));
  EXPECT_FALSE(m->IsVisible(5));
  // The checked flag can be set on a submenu item too; it is not limited to check or radio items.
  EXPECT_TRUE(m->SetCheckedAt(0, true));
  EXPECT_TRUE(m->IsChecked(5));
}

TEST(MenuModel, ColoursOfItemsAndDefaults) {
  CefRefPtr<CefMenuModel> m = CefMenuModel::CreateMenuModel(nullptr);
  m->AddItem(1, "one");
  // Starts at 1 so that the 0 read below must come from the call: an item without a colour of its
  // own still reads successfully, as 0.
  cef_color_t c = 1;
  EXPECT_TRUE(m->GetColorAt(0, CEF_MENU_COLOR_TEXT, c));
  EXPECT_EQ(c, 0u);
  EXPECT_TRUE(m->SetColor(1, CEF_MENU_COLOR_TEXT, 0xFF112233u));
  // Index -1 addresses the menu's default colours instead of an item, so it is accepted here,
  // while index 5 is refused below because the menu holds one item.
  EXPECT_TRUE(m->SetColorAt(-1, CEF_MENU_COLOR_BACKGROUND, 0xFF000000u));
  EXPECT_TRUE(m->GetColor(1, CEF_MENU_COLOR_TEXT, c));
  EXPECT_EQ(c, 0xFF112233u);
  EXPECT_TRUE(m->GetColorAt(-1, CEF_MENU_COLOR_BACKGROUND, c));
  EXPECT_EQ(c, 0xFF000000u);
  EXPECT_FALSE(m->SetColorAt(5, CEF_MENU_COLOR_TEXT, 0));
  // CEF_MENU_COLOR_COUNT marks the end of the enum and is not a colour, so it is refused even for
  // an existing item.
  EXPECT_FALSE(m->SetColorAt(0, CEF_MENU_COLOR_COUNT, 0));
  EXPECT_TRUE(m->SetFontList(1, "Sans 10"));
  EXPECT_FALSE(m->SetFontListAt(3, "Sans 10"));
}

TEST(Requests, FieldsHeadersAndBody) {
  CefRefPtr<CefRequest> r = CefRequest::Create();
  EXPECT_EQ(r->GetMethod().ToString(), "GET");
  CefRefPtr<CefPostData> body = CefPostData::Create();
  CefRefPtr<CefPostDataElement> part = CefPostDataElement::Create();
  // The length 3 leaves out the literal's terminating zero.
  part->SetToBytes(3, "abc");
  EXPECT_TRUE(body->AddElement(part));
  // The same element cannot be added twice, so the count checked below stays 1.
  EXPECT_FALSE(body->AddElement(part));
  CefRequest::HeaderMap headers{{"Accept", "text/html"}};
  r->Set("http://x/", "POST", body, headers);
  EXPECT_EQ(r->GetURL().ToString(), "http://x/");
  EXPECT_EQ(r->GetMethod().ToString(), "POST");
  EXPECT_EQ(r->GetPostData()->GetElementCount(), 1u);
  // Zeroed and larger than the three bytes copied in, so the text is terminated for EXPECT_STREQ.
  char bytes[8] = {};
  EXPECT_EQ(part->GetBytes(sizeof bytes, bytes), 3u);
  EXPECT_STREQ(bytes, "abc");
  EXPECT_EQ(part->GetType(), PDE_TYPE_BYTES);
  CefRequest::HeaderMap out;
  r->GetHeaderMap(out);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_NE(CefRequest::Create()->GetIdentifier(), r->GetIdentifier());

  // The request arrives read-only. SetURL returns nothing, so the unchanged URL is the sign that
  // the change was ignored.
  CefRefPtr<CefRequest> fixed =
      kqengine::NewPageRequest("http://y/", "GET", RT_SUB_RESOURCE, TT_LINK, true);
  EXPECT_TRUE(fixed->IsReadOnly());
  fixed->SetURL("http://changed/");
  EXPECT_EQ(fixed->GetURL().ToString(), "http://y/");
  EXPECT_EQ(fixed->GetResourceType(), RT_SUB_RESOURCE);
  EXPECT_EQ(fixed->GetTransitionType(), TT_LINK);
}

TEST(Responses, HeadersCompareWithoutCase) {
  CefRefPtr<CefResponse> r = CefResponse::Create();
  r->SetStatus(404);
  r->SetMimeType("text/html");
  // Stored as "Content-Type" and looked up in lower case below. A header that is absent reads as
  // an empty string.
  CefResponse::HeaderMap headers{{"Content-Type", "text/html"}};
  r->SetHeaderMap(headers);
  EXPECT_EQ(r->GetHeader("content-type").ToString(), "text/html");
  EXPECT_EQ(r->GetHeader("missing").ToString(), "");
  // Must follow the setters above: from here on changes are dropped without an error, so the
  // status stays 404 after SetStatus(200).
  kqengine::MakeReadOnly(r);
  r->SetStatus(200);
  EXPECT_EQ(r->GetStatus(), 404);
  EXPECT_TRUE(r->IsReadOnly());
}

TEST(CertStatus, ErrorsAndMinorErrors) {
  EXPECT_FALSE(CefIsCertStatusError(CERT_STATUS_NONE));
  // Extended validation is a status bit but not an error, so a nonzero status alone does not mean
  // failure.
  EXPECT_FALSE(CefIsCertStatusError(CERT_STATUS_IS_EV));
  EXPECT_TRUE(CefIsCertStatusError(CERT_STATUS_DATE_INVALID));
  EXPECT_TRUE(CefIsCertStatusMinorError(CERT_STATUS_UNABLE_TO_CHECK_REVOCATION));
  // One serious bit outweighs a minor one: unable-to-check together with revoked no longer counts
  // as minor.
  EXPECT_FALSE(CefIsCertStatusMinorError(static_cast<cef_cert_status_t>(
      CERT_STATUS_UNABLE_TO_CHECK_REVOCATION | CERT_STATUS_REVOKED)));
  EXPECT_FALSE(CefIsCertStatusMinorError(CERT_STATUS_NONE));
}

}  // namespace

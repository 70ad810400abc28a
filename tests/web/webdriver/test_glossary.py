import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from harness import AppTestCase


class Glossary(AppTestCase):
    def press(self, element, *keys):
        self.driver.execute_script("arguments[0].focus()", element)
        element.send_keys(*keys)

    def terms(self):
        # Read in one script: the list is rendered again after every change.
        return [tuple(row) for row in self.driver.execute_script(
            "return [...document.querySelectorAll('#glossary-terms .glossary-term')].map((li) =>"
            " ['term-surface', 'term-reading', 'term-group'].map("
            "(name) => li.querySelector('.' + name).textContent));"
        )]

    def test_group_and_term_are_added_edited_and_deleted(self):
        d = self.start()
        self.navigate("nav-settings", "設定")
        self.press(self.wait_for(lambda d: d.find_element(By.ID, "tab-glossary")), Keys.ENTER)
        self.press(self.wait_for(lambda d: d.find_element(By.ID, "new-group-name")), "会議", Keys.ENTER)
        self.wait_for(lambda d: "会議" in d.find_element(By.ID, "glossary-groups").text)

        form = d.find_element(By.ID, "new-term")
        self.press(form.find_element(By.NAME, "surface"), "単位ベクトル")
        self.press(form.find_element(By.NAME, "generate-reading"), Keys.ENTER)
        # The reading comes from the back-end's dictionary.
        self.wait_for(lambda d: form.find_element(By.NAME, "reading").get_attribute("value")
                      == "タンイベクトル")
        self.assertEqual(d.find_elements(By.ID, "new-term-error"), [])
        Select(form.find_element(By.NAME, "group")).select_by_visible_text("会議")
        self.press(form.find_element(By.NAME, "surface"), Keys.ENTER)
        self.wait_for(lambda d: self.terms() == [("単位ベクトル", "タンイベクトル", "会議")])
        self.screenshot("added")

        self.press(d.find_element(By.CSS_SELECTOR, '[aria-label="編集: 単位ベクトル"]'), Keys.ENTER)
        edit = self.wait_for(lambda d: d.find_element(By.CSS_SELECTOR, '[id^="edit-term-"]'))
        reading = edit.find_element(By.NAME, "reading")
        self.press(reading, Keys.CONTROL, "a")
        self.press(reading, "タンイ・ベクトル", Keys.ENTER)
        self.wait_for(lambda d: self.terms() == [("単位ベクトル", "タンイ・ベクトル", "会議")])

        self.press(d.find_element(By.CSS_SELECTOR, '[aria-label="削除: 単位ベクトル"]'), Keys.ENTER)
        self.wait_for(lambda d: self.terms() == [])
        self.press(d.find_element(By.CSS_SELECTOR, '[aria-label="削除: 会議"]'), Keys.ENTER)
        self.wait_for(lambda d: "会議" not in d.find_element(By.ID, "glossary-groups").text)


if __name__ == "__main__":
    unittest.main()

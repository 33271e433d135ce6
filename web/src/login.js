// The login form for a broker that wants one. The password stays with this
// tab (sessionStorage): never in the address, never in localStorage.

const KEY = "korvel-login";

export class Login {
  constructor(form, submit) {
    this.form = form;
    this.message = form.querySelector(".message");
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      const credentials = {
        username: form.elements.username.value,
        password: form.elements.password.value,
      };
      sessionStorage.setItem(KEY, JSON.stringify(credentials));
      form.hidden = true;
      submit(credentials);
    });
  }

  saved() {
    try {
      return JSON.parse(sessionStorage.getItem(KEY)) || undefined;
    } catch {
      return undefined;
    }
  }

  ask(refused) {
    if (refused) {
      sessionStorage.removeItem(KEY);
    }
    this.message.textContent = refused ? "Login refused: check the user name and password." : "This broker wants a login.";
    this.form.elements.password.value = "";
    this.form.hidden = false;
    (refused ? this.form.elements.password : this.form.elements.username).focus();
  }

  accepted() {
    this.form.hidden = true;
  }
}
